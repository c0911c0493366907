// The source that plays one raw recording area (source type 6): packets from a fixed
// data start to the area's end, read as a ring.
//
// Threads and locks as the segment-file source it builds on: the site's threads call
// the slots, one reader thread walks the area and calls the receivers; start, stop,
// pause and the status path are that source's. The reader's lap state belongs to the
// reader thread; the lap count is changed under the segment source's end lock, so the
// lap wait of the tests can sleep on its condition.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "recordings/c_talvex_file.h"

class c_talvex_direct_file : public c_talvex_file {
  public:
    // Packets begin at this byte offset of an area; the bytes before it are no packets.
    static constexpr int64_t kDataStart = 2056320000;

    explicit c_talvex_direct_file(recorded_file_settings settings = {});
    ~c_talvex_direct_file() override;

    bool open(const _S_CONNECT_INFO* info) override;
    void play_file(int type, int speed, const uint8_t* position, int64_t offset) override;
    void search_play(int type, int speed, int date, int time, bool dst) override;
    void seek(int date, int time, int flag, bool dst) override;
    void request_month_records(int date) override;
    uint32_t get_month_records(int) override { return 0; }
    void request_day_timetable(int date) override;
    void get_day_timetable(int, void*) override {}

    // True when the path opens and three blocks can be asked of it.
    static bool probe_area(const std::wstring& path);
    // The offset a time of day (hhmmss) maps to in an area of `size` bytes.
    static int64_t time_of_day_offset(int64_t size, int time);
    // Reopens the area at the offset of `time`; false when it cannot be opened.
    bool seek_time_of_day(int time);

    // Test seams: the number of laps the reader has begun at the data start (or, backwards,
    // at the area's end); and a wait until the reader begins a lap after this call or
    // ends (true), or the deadline passes (false), so a test stops after one lap.
    int laps() const { return laps_; }
    bool wait_next_lap(std::chrono::milliseconds timeout);

  protected:
    bool open_segment(const play_target& target) override;
    bool reopen_reader(int64_t at) override;
    void read_forward() override;
    void read_backward() override;

  private:
    bool open_area(int64_t at);
    // Where a lap ends: true when the reader may go on from the data start (forwards)
    // or the area's end (backwards).
    bool wrap(bool backward);
    bool take_time(const txf::packet_header& h, const frame_time& time, bool backward);
    // The header block at `at`, the reader's offset, inside the packet part.
    bool read_area_block(int64_t at, uint8_t* block);
    bool read_area_payload(int64_t at, const txf::payload& p, uint8_t* buffer);
    void play_time_of_day(int time, int status);

    int64_t size_ = 0;
    bool lap_seen_ = false;  // a video frame or audio block delivered since the last wrap
    bool full_lap_ = false;  // the last wrap ended a whole lap
    std::atomic<int> laps_{0};
};
