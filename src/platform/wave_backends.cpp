// The one place that picks the backends below the wave service. A new
// backend is its own file with a factory, declared and used here.
#include "platform/pulse_server.h"
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {

std::unique_ptr<backend::CaptureBackend> MakeAlsaCapture();
std::unique_ptr<backend::CaptureBackend> MakeServerCapture(std::unique_ptr<backend::CaptureBackend> system,
                                                           std::shared_ptr<pulse::Server> server);
std::unique_ptr<backend::CaptureBackend> MakeJackCapture(std::unique_ptr<backend::CaptureBackend> below);
std::unique_ptr<backend::PlaybackBackend> MakeAlsaPlayback();
std::unique_ptr<backend::PlaybackBackend> MakeServerPlayback(std::unique_ptr<backend::PlaybackBackend> system,
                                                             std::shared_ptr<pulse::Server> server);
std::unique_ptr<backend::MixerBackend> MakeAlsaMixers();

std::unique_ptr<WaveService> MakeWaveService()
{
    // Capture and playback share one connection to the sound server.
    auto server = std::make_shared<pulse::Server>();
    return std::make_unique<WaveService>(MakeJackCapture(MakeServerCapture(MakeAlsaCapture(), server)),
                                         MakeServerPlayback(MakeAlsaPlayback(), server), MakeAlsaMixers());
}

} // namespace korvane
