// Preloaded into a program (LD_PRELOAD) to tell how long after its start it
// first showed a frame: the first glXSwapBuffers, on standard error as
// "first frame N ms after start", from the process's start time in
// /proc/self/stat. The same for any build, so two can be compared.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double MsSinceStart()
{
    unsigned long long startTicks = 0;
    if (std::FILE* f = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = 0;
        // The fields after the command's closing parenthesis; start time is the 22nd field.
        const char* p = nullptr;
        for (const char* q = buffer; *q; ++q)
            if (*q == ')') p = q;
        int field = 2;
        for (; p && *p && field < 22; ++p)
            if (*p == ' ') ++field;
        if (p) std::sscanf(p, "%llu", &startTicks);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - static_cast<double>(startTicks) / ticks) * 1e3;
}

} // namespace

extern "C" void glXSwapBuffers(void* display, unsigned long drawable)
{
    using Swap = void (*)(void*, unsigned long);
    static const auto real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "first frame %.0f ms after start\n", MsSinceStart());
    }
    if (real) real(display, drawable);
}
