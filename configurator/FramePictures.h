// Small pictures of the frames' own buttons, drawn here so that they need no
// picture files and look right at any scale.
#pragma once

#include <QIcon>

// The automatic-caption button: a letter "A" with a small star.
QIcon AutoCaptionPicture();
