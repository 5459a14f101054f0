#include "support/Translate.h"

#include <dlfcn.h>
#include <libintl.h>

#include <filesystem>
#include <mutex>

namespace {

constexpr const char* kDomain = "default";

void BindDomain() {
    static std::once_flag bound;
    std::call_once(bound, [] {
        bindtextdomain(kDomain, support::LocaleDirectory().c_str());
        bind_textdomain_codeset(kDomain, "UTF-8");
    });
}

} // namespace

namespace support {

std::string LocaleDirectory() {
    // The module that holds this function: the driver library when the code
    // is linked into it, the program itself otherwise.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LocaleDirectory), &info) == 0 || !info.dli_fname)
        return "locale";
    std::error_code error;
    std::filesystem::path module = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        module = info.dli_fname;
    return (module.parent_path() / "locale").string();
}

} // namespace support

std::string TranslateUtf8(const char* msgid) {
    if (!msgid || !*msgid)
        return {}; // gettext answers the catalogue's header for ""
    BindDomain();
    return dgettext(kDomain, msgid);
}

QString Translate(const char* msgid) {
    return QString::fromStdString(TranslateUtf8(msgid));
}

QString Translate(const QString& msgid) {
    return Translate(msgid.toUtf8().constData());
}
