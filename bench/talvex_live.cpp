// Live H.264 channels at 30 fps from the fake talvex recorder on loopback, decoded by a talvex
// network site, against the paced plain baseline (see live_site_bench.h).
//   talvex_live [frames per channel, default 300] [--size WxH, default 704x480]
//               [--channels N, default 16]
#include "core/factories.h"
#include "live_site_bench.h"
#include "talvex/talvex_kinds.h"

int main(int argc, char** argv) {
    register_talvex_kinds();
    return live_harness::run_site_bench(
        {"talvex_live", "talvex_recorder.py", "\"codec\": \"h264\", ", SITE_TALVEX_NETWORK}, argc,
        argv);
}
