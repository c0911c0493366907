// Live H.264 channels at 30 fps from the fake qev recorder on loopback, decoded by a qev
// network site, against the paced plain baseline (see live_site_bench.h).
//   qev_live [frames per channel, default 300] [--size WxH, default 704x480]
//            [--channels N, default 16]
#include "core/factories.h"
#include "live_site_bench.h"
#include "qev/qev_kinds.h"

int main(int argc, char** argv) {
    register_qev_kinds();
    // The recorder information names sixteen channels, as a 16-channel recorder's does.
    return live_harness::run_site_bench(
        {"qev_live", "qev_recorder.py", "\"dvr\": {\"channel_count\": 16}, ", SITE_QEV_NETWORK},
        argc, argv);
}
