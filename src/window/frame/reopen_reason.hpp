#pragma once

// Why the main window opens after an earlier run: the previous run ended
// without its orderly shutdown, or an earlier process relaunched this one
// (which wins when both hold).
enum class ReopenReason { Crashed, Relaunched };
