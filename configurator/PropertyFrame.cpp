/*
 * Keeps the state Init hands a frame and a registry of creators by name; CreatePropertyFrame falls
 * back to a plain TPropertyFrame for unknown names.
 */
#include "configurator/PropertyFrame.h"

#include <map>
#include <string>

TPropertyFrame::TPropertyFrame(QWidget* parent, bool multiEdit)
    : QFrame(parent), m_multiEdit(multiEdit) {}

void TPropertyFrame::Init(const config::TListNodes& nodes, TChangeCallback onChange) {
    m_nodes = nodes;
    m_onChange = std::move(onChange);
}

namespace {
// A function-local static, built on first use, so it exists whenever RegisterFrameClass is first
// called; std::less<> lets find take a string_view.
std::map<std::string, TFrameCreator, std::less<>>& FrameClasses() {
    static std::map<std::string, TFrameCreator, std::less<>> classes;
    return classes;
}
} // namespace

void RegisterFrameClass(std::string_view name, TFrameCreator create) {
    FrameClasses()[std::string(name)] = std::move(create);
}

TPropertyFrame* CreatePropertyFrame(std::string_view name, QWidget* parent, bool multiEdit) {
    const auto found = FrameClasses().find(name);
    if (found != FrameClasses().end() && found->second)
        return found->second(parent, multiEdit);
    return new TPropertyFrame(parent, multiEdit);
}
