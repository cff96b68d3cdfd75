#pragma once

// False when CORVALEN_NO_ANIMATIONS is set (tests and screenshots want the
// final look at once); page transitions and fades then end without painting.
bool transitionsEnabled();
