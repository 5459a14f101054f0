// Marks a text for the catalogue without translating it where it stands
// (tables and descriptions that are translated later, when shown). Free of
// Qt, so models the service links can mark their texts too.
#pragma once

#define N_(text) text
