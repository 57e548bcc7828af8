// The one place that picks the backends below the wave service. A new
// backend is its own file with a factory, declared and used here.
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {

std::unique_ptr<backend::CaptureBackend> MakeAlsaCapture();
std::unique_ptr<backend::CaptureBackend> MakeServerCapture(std::unique_ptr<backend::CaptureBackend> system);
std::unique_ptr<backend::CaptureBackend> MakeJackCapture(std::unique_ptr<backend::CaptureBackend> below);
std::unique_ptr<backend::PlaybackBackend> MakeAlsaPlayback();
std::unique_ptr<backend::MixerBackend> MakeAlsaMixers();

std::unique_ptr<WaveService> MakeWaveService()
{
    return std::make_unique<WaveService>(MakeJackCapture(MakeServerCapture(MakeAlsaCapture())), MakeAlsaPlayback(), MakeAlsaMixers());
}

} // namespace korvane
