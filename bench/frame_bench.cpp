// One full frame (analysis and every view on, a busy signal) at 1280 x 720 in
// whatever OpenGL the display offers (Mesa's llvmpipe under Xvfb here),
// against the bare waterfall geometry (159 strips of 191 vertex pairs with
// per-vertex colour, nothing else) in the same context and run. Wall time and
// the CPU time of every thread (llvmpipe rasterises on its own) per frame,
// glFinish included. BM_FullOverBare draws both in every iteration and gives
// their ratio: a shared machine drifts more than the two costs differ, and
// pairing them cancels most of it. Needs a display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <memory>

#include "analysis/freq_axis.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "shell/gl_context.h"
#include "shell/gl_font.h"
#include "shell/heap_tuning.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace {

using namespace korvane;

struct Stage {
    std::unique_ptr<QWindow> window;
    GLRC rc = nullptr;
    std::unique_ptr<AnalysisState> s;
    SceneState scene;
    uint32_t fontBase = 0;

    Stage()
    {
        window = std::make_unique<QWindow>();
        window->resize(1280, 720);
        rc = CreateGLContext(window.get(), opDoubleBuffered, 32, 24, 0, 0, 0, 0);
        window->show();
        ActivateGLContext(window.get(), rc);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        BuildFontLists(fontBase, "Arial");
        s = test::FreshAnalyser();
        FillBinX(s->binX);
        test::SetWindow(*s, test::RandomBytes(384, 1), test::Sine(384, 20.5, 384, 100));
        // A busy history, so the waterfall is coloured everywhere.
        for (int row = 0; row < kSonoRows; ++row)
            for (int b = 1; b <= kBins; ++b) s->sonoHistory[row][b] = static_cast<uint16_t>((row * 7 + b * 13) % 400);
        scene = SceneState{s.get(), 0, fontBase, '.'};
    }

    void Camera()
    {
        glViewport(0, 0, 1280, 720);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, 1280.0 / 720.0, 0.1, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glTranslatef(0, -1, -4.9f);
    }
};

std::unique_ptr<Stage> stage;   // made and dropped while the application lives

Stage& TheStage()
{
    if (!stage) stage = std::make_unique<Stage>();
    return *stage;
}

// Argument 1: every view on; 0: the same without the frequency labels.
void BM_FullFrame(benchmark::State& state)
{
    Stage& st = TheStage();
    SceneSwitches sw{true, false, true, true, true, true, true};
    sw.Hz = state.range(0) != 0;
    state.SetLabel(sw.Hz ? "every view" : "without labels");
    for (auto _ : state) {
        st.Camera();
        RenderFrame(st.scene, sw);
        glFinish();
    }
}
BENCHMARK(BM_FullFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The bare reference: the waterfall's strips and colours, nothing else,
// vertex by vertex as the program drew it before array drawing.
void DrawBareWaterfall(const Stage& st)
{
    const auto& h = st.s->sonoHistory;
    glTranslatef(0, 0.9f, -2.5f);
    glRotatef(-20, 1, 0, 0);
    glRotatef(50, 1, 0, 0);
    for (int k = 1; k < kSonoRows; ++k) {
        const float z = static_cast<float>(k - kSonoRows) / 24;
        glBegin(GL_QUAD_STRIP);
        for (int j = 1; j < kBins; ++j) {
            const float x = st.s->binX[j] / 128.0f - 2;
            LevelColour(h[k][j]);
            glVertex3f(x, h[k - 1][j] / 1024.0f - 1, z - 1 / 12.0f);
            glVertex3f(x, h[k][j] / 1024.0f - 1, z);
        }
        glEnd();
    }
}

void BM_BareWaterfall(benchmark::State& state)
{
    Stage& st = TheStage();
    for (auto _ : state) {
        st.Camera();
        DrawBareWaterfall(st);
        glFinish();
    }
}
BENCHMARK(BM_BareWaterfall)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// CPU milliseconds on `clock`: the process's (every thread) or this thread's.
double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ProcessCpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuMs() { return CpuMs(CLOCK_THREAD_CPUTIME_ID); }

// Both in turn in every iteration, each timed on the process CPU clock, so
// that a busy neighbour weighs on both alike; the counters give the CPU per
// frame of each and their ratio.
void BM_FullOverBare(benchmark::State& state)
{
    Stage& st = TheStage();
    SceneSwitches sw{true, false, true, true, true, true, true};
    sw.Hz = state.range(0) != 0;
    state.SetLabel(sw.Hz ? "every view" : "without labels");
    double full = 0, bare = 0;
    bool fullFirst = true;   // alternated, so neither gains from following the other
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool drawFull = (turn == 0) == fullFirst;
            const double t0 = ProcessCpuMs();
            st.Camera();
            if (drawFull)
                RenderFrame(st.scene, sw);
            else
                DrawBareWaterfall(st);
            glFinish();
            (drawFull ? full : bare) += ProcessCpuMs() - t0;
        }
        fullFirst = !fullFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["full_ms"] = full / n;
    state.counters["bare_ms"] = bare / n;
    state.counters["ratio"] = bare > 0 ? full / bare : 0;
}
BENCHMARK(BM_FullOverBare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The waterfall as the program draws it (an array draw a strip) against the
// same strips vertex by vertex, in turn in every iteration: the CPU of the
// drawing thread, which every user pays whatever the GPU (llvmpipe
// rasterises on threads of its own), and of the whole process, per frame.
void BM_WaterfallArraysOverVertexByVertex(benchmark::State& state)
{
    Stage& st = TheStage();
    double arraysMain = 0, vertexMain = 0, arraysAll = 0, vertexAll = 0;
    bool arraysFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool arrays = (turn == 0) == arraysFirst;
            const double t0 = ThreadCpuMs(), p0 = ProcessCpuMs();
            st.Camera();
            if (arrays)
                DrawSonogram(*st.s, 0, false, false);
            else
                DrawBareWaterfall(st);
            glFinish();
            (arrays ? arraysMain : vertexMain) += ThreadCpuMs() - t0;
            (arrays ? arraysAll : vertexAll) += ProcessCpuMs() - p0;
        }
        arraysFirst = !arraysFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["arrays_main_ms"] = arraysMain / n;
    state.counters["vertex_main_ms"] = vertexMain / n;
    state.counters["arrays_all_ms"] = arraysAll / n;
    state.counters["vertex_all_ms"] = vertexAll / n;
    state.counters["main_ratio"] = vertexMain > 0 ? arraysMain / vertexMain : 0;
}
BENCHMARK(BM_WaterfallArraysOverVertexByVertex)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    KeepHeapMapped();   // as the program does
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("GL: %s\n", reinterpret_cast<const char*>((TheStage(), glGetString(GL_RENDERER))));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeactivateGLContext();
    stage.reset();
    return 0;
}
