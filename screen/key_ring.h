// The program thread's side of the key ring and the mouse state that the display thread
// fills (see screen/drivers/driver.h for the side the back ends call).
#pragma once

#include <cstdint>

// Takes the oldest pending key code, or 0. Lock held.
int32_t key_take_locked();
// Forgets the buttons held and the wheel count, as a focus change does. Lock held.
void mouse_forget();
// Empties the key ring and the mouse state (tests only).
void input_reset_for_tests();
