// The address sanitizer's defaults for KyGUI and its tests, built into each
// of them when the sanitizers are on; ASAN_OPTIONS still override them.
//
// intercept_tls_get_addr=0: the runtime (GCC 12's, and clang 14's, which
// shares its code) takes a dynamic TLS block that
// starts 16 bytes into a page for one of glibc 2.19-2.24 and reads the 16
// bytes before it (its own allocator's chunk header) as the block's start and
// size. libjpeg, loaded with Qt's JPEG plugin for the About picture, gives
// each thread that decodes a JPEG such a block from malloc; when the heap
// puts it at that offset, the leak check at exit scans a range of garbage and
// its tracer dies of SIGSEGV. On glibc 2.25 and later the runtime records
// every such block with size 0, so the leak check loses no root: the blocks
// are heap memory, reached through the thread's DTV.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
