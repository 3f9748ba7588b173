#pragma once

// Resources of the window, shared by the resource script and the code. The program's icon is the
// named resource MAINICON.
#define LUMARA_IDI_START_GLYPH 101
#define LUMARA_IDI_START_GLYPH_DISABLED 102
#define LUMARA_IDI_BROWSE_GLYPH 103
#define LUMARA_IDI_BROWSE_GLYPH_DISABLED 104
