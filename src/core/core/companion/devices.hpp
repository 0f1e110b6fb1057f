#pragma once

// Paired phones and the one-time pairing code.
namespace core::companion::devices {

// Forgets the pending pairing code.
void clear_pairing_code();

}  // namespace core::companion::devices
