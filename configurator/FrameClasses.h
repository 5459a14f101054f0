// Registers the property frames of this driver under the class names the
// node data use, so the configurator window can create them by name.
#pragma once

void RegisterPropertyFrames();
