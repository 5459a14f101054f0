// libkcom.so is one per process, like the system's component runtime on
// Windows: thread error information, apartments, the loaded-library table and
// the in-process factories must be shared by the host and every library it
// loads. Everything else is built with hidden visibility, so only what is
// marked here is exported.
#pragma once

#define KCOM_API __attribute__((visibility("default")))
