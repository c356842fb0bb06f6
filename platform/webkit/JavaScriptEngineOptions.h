#pragma once

namespace pelmo {

// WebKit's web processes inherit the program's environment, and their
// JavaScript engine reads its options from there (JSC_<option>=<value>).
//
// Sets what the player needs unless the user has set it already:
// JSC_useOMGJIT=false keeps Ruffle's WebAssembly off the engine's optimising
// tier, which in WebKitGTK 2.50 now and then miscompiles it when the machine
// is busy (Ruffle then stops with "Out of bounds memory access" or a panic,
// and the movie never starts). The baseline compiler stays.
// JSC_forceRAMSize=256 MiB sizes the engine's garbage collection for one
// page rather than for the machine's memory: Ruffle's canvas drawing leaves
// about 9 MB of garbage a second, which the engine otherwise lets grow by
// hundreds of MB before it collects (bench/player.sh reads it).
//
// It changes the environment, so it runs before the program starts threads.
void SetJavaScriptEngineOptions();

} // namespace pelmo
