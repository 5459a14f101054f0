/*
 * Tests the debug service component through the runtime. The fixture registers the debug library
 * into the scratch registry and points KORVATH_DEBUG_SINK at a file in the temporary directory.
 * The tests create the service by class id, write messages through both of its interfaces, and
 * compare what the sink holds. The second test also drives a sink that cannot be opened, then
 * removes the sink and checks the fallback to syslog, captured through SyslogCapture.
 */
#include <syslog.h>

#include <fstream>
#include <sstream>

#include "ComRuntimeFixture.h"
#include "SyslogCapture.h"
#include "host/korvath/DravikDebug.h"

namespace {

class DebugService : public ComRuntimeTest {
protected:
    void SetUp() override {
        ComRuntimeTest::SetUp();
        ASSERT_EQ(com::RegisterServerLibrary(DebugLibraryPath()), S_OK) << com::TakeErrorText();
        m_sink = m_dir.filePath("debug.log").toStdString();
        setenv("KORVATH_DEBUG_SINK", m_sink.c_str(), 1);
    }
    void TearDown() override {
        // The sink variable is cleared before the base teardown, the reverse of the order in
        // SetUp.
        unsetenv("KORVATH_DEBUG_SINK");
        ComRuntimeTest::TearDown();
    }
    std::string SinkText() const {
        std::ifstream in(m_sink);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_sink;
};

} // namespace

TEST_F(DebugService, CreatedByClassIdAnswersBothInterfacesAndWritesEachMessage) {
    ComPtr<IDravikDebug> debug;
    ASSERT_EQ(CoCreateInstance(CLSID_CoDravikDebug, nullptr, CLSCTX_INPROC_SERVER,
                               IDravikDebug::iid, debug.GetVoidAddressOf()),
              S_OK);
    ComPtr<IDravikDebug2> debug2 = debug.As<IDravikDebug2>();
    ASSERT_TRUE(debug2);

    const BString library("TremloDrv.so");
    const BString text("Write on COM-port failed!");
    EXPECT_EQ(debug2->DebugEvent2(library.get(), text.get(), 4242, 0, 7, 12), S_OK);
    const BString russian("Ошибка в TDrvsNodeData.GetData");
    EXPECT_EQ(debug->DebugEvent(TDDebugEvent{russian.get(), 0, library.get(), -3}), S_OK);
    // Null library and text arguments are written as empty, leaving only the bracketed fields, the
    // separator and a newline.
    EXPECT_EQ(debug2->DebugEvent2(nullptr, nullptr, 1, 0, 0, 192), S_OK);

    // Fields appear in the order code, thread, value. DebugEvent carries only a value, so its line
    // shows value=-3 alone.
    EXPECT_EQ(SinkText(), "TremloDrv.so[code=12 thread=4242 value=7]: Write on COM-port failed!\n"
                          "TremloDrv.so[value=-3]: Ошибка в TDrvsNodeData.GetData\n"
                          "[code=192 thread=1 value=0]: \n");
}

TEST_F(DebugService, UndeliverableMessageFailsAndWithoutSinkGoesToSyslog) {
    ComPtr<IDravikDebug2> debug;
    ASSERT_EQ(CoCreateInstance(CLSID_CoDravikDebug, nullptr, CLSCTX_INPROC_SERVER,
                               IDravikDebug2::iid, debug.GetVoidAddressOf()),
              S_OK);
    const BString text("x");
    // A directory cannot be opened as a sink file, so the write fails and leaves its reason as
    // error text.
    setenv("KORVATH_DEBUG_SINK", m_dir.path().toUtf8().constData(), 1); // a directory
    const HRESULT hr = debug->DebugEvent2(text.get(), text.get(), 1, 0, 0, 1);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(com::TakeErrorText().find("Cannot open debug sink"), std::string::npos);

    unsetenv("KORVATH_DEBUG_SINK");
    syslog_capture::Clear();
    EXPECT_EQ(debug->DebugEvent2(text.get(), text.get(), 1, 0, 0, 1), S_OK);
    // Logged at user facility and debug priority, in the sink's line format but without the
    // trailing newline.
    EXPECT_EQ(syslog_capture::Lines(),
              (std::vector<std::pair<int, std::string>>{
                  {LOG_USER | LOG_DEBUG, "x[code=1 thread=1 value=0]: x"}}));
}
