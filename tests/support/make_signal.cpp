// make-signal FILE SECONDS: writes raw stereo unsigned 8-bit sound at 44100 Hz,
// a test signal for the demo and the end-to-end test: a tone of 1378 Hz
// (bin 12 at time scale 1, bin 36 at 3) on the left, a slow sweep with a
// quieter tone on the right.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: make-signal FILE SECONDS\n");
        return 2;
    }
    const auto frames = static_cast<size_t>(std::atof(argv[2]) * 44100);
    std::vector<unsigned char> out(frames * 2);
    const double pi2 = 2 * std::numbers::pi;
    double sweepPhase = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100;
        const double left = 90 * std::sin(pi2 * 44100.0 * 12 / 384 * t);
        const double sweepHz = 200 * std::pow(40.0, std::fmod(t / 4, 1.0));
        sweepPhase += pi2 * sweepHz / 44100;
        const double right = 60 * std::sin(sweepPhase) + 30 * std::sin(pi2 * 440 * t);
        out[2 * i] = static_cast<unsigned char>(std::lround(128 + left));
        out[2 * i + 1] = static_cast<unsigned char>(std::lround(128 + right));
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make-signal: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
