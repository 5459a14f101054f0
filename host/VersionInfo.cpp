#include "host/VersionInfo.h"

// Language 0x0419 (Russian) with code page 1251, as the original resource
// declares; the texts themselves are stored here in UTF-8.
[[gnu::section(".korvath.version"), gnu::used]] static const char kVersionInfo[] =
    "FileVersion=1.0.1.9229\n"
    "ProductVersion=1.0\n"
    "InternalName=TremloDrv\n"
    "Language=0419\n"
    "CodePage=1251\n"
    "FileDescription=Библиотека драйвера \"Korvath-2 - Tremlo\"\n"
    "ProductName=Драйвер Korvath-2 - Tremlo\n";
