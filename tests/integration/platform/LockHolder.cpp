// platform_lock_holder DB LOCK: takes a configuration lock through the
// platform's lock manager, as a driver's configurator does, and holds it.
// Prints "locked ID" or "refused MESSAGE"; then reads commands from standard
// input: "release" releases the lock, end of input ends the process.
#include <iostream>
#include <string>

#include "com/Bstr.h"
#include "platform/store/Database.h"
#include "platform/PlatformCore.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: platform_lock_holder DB LOCK\n";
        return 2;
    }
    try {
        auto store = std::make_shared<platform::TPlatformStore>(
            platform::TDatabase::Open(argv[1], platform::TDatabase::OpenMode::Existing));
        auto core = MakeComObject<platform::TKCore>(store);
        ComPtr<IUnknown> unknown(core->GetUnknown());
        ComPtr<IKLockManager> locks;
        if (FAILED(unknown.As<IKLockSource>()->GetLockManager(locks.GetAddressOf())))
            return 1;
        std::int32_t lockId = 0;
        std::int16_t ok = 0;
        BString message;
        if (FAILED(locks->AcquireLock(std::stoi(argv[2]), &lockId, message.Out(), &ok)))
            return 1;
        if (ok)
            std::cout << "locked " << lockId << std::endl;
        else
            std::cout << "refused " << message.utf8() << std::endl;
        std::string command;
        while (std::getline(std::cin, command)) {
            if (command == "release") {
                const bool released = SUCCEEDED(locks->ReleaseLock(lockId));
                std::cout << (released ? "released" : "release failed") << std::endl;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
