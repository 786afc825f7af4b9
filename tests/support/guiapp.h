#pragma once
// The offscreen GUI application of the tests that paint without widgets
// (fonts, PDF writers, images).

#include <QGuiApplication>

namespace kvelto::testsupport {

inline QGuiApplication &guiApp()
{
    static int argc = 1;
    static char name[] = "kvelto_paint_test";
    static char *argv[] = {name, nullptr};
    static auto *a = new QGuiApplication(argc, argv);
    return *a;
}

} // namespace kvelto::testsupport
