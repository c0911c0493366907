// The document's audio: the one channel that plays, switched by the audio cells and
// following the focus. Main thread only, like the rest of the document.
#include <syslog.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <algorithm>

#include "app/audio/simple_audio_streamer.h"
#include "app/document/main_document.h"
#include "app/grid/render_frame_view.h"

namespace {
constexpr uint32_t kCafFileType = 0x63616666;  // 'caff'
// The ids of the audio matrix's two cells.
constexpr int kAudioOnCell = 0;
constexpr int kAudioOffCell = 1;
}  // namespace

void MainDocument::makeAudioStreamer() {
    // SDL and the device open at the first play: a document that never plays touches neither.
    auto player = std::make_unique<SimpleAudioStreamer>();
    player->setFileTypeHint(kCafFileType);
    audioStreamer_ = player.get();
    ownedAudioStreamer_ = std::move(player);
}

void MainDocument::clcikAudioOn() {
    syslog(LOG_INFO, "Audio On");
    if (QAbstractButton* cell = audioSelector_->button(kAudioOnCell)) cell->setChecked(true);
    // One feeder: a record still named (the focus may have moved without a notification)
    // gives up its channel first, as on a focus change.
    if (audioPlayInfo_.audioSite.lock()) stopAudio();
    isAudioOn_ = true;
    const MapInfo& focused = getFocusSiteInfo();
    if (!focused.site || !audioStreamer_) return;
    audioStreamer_->play();
    focused.site->openAChannel(focused.ch);
    audioPlayInfo_ = {focused.site, focused.ch};
}

void MainDocument::clcikAudioOff() {
    syslog(LOG_INFO, "Audio Off");
    if (QAbstractButton* cell = audioSelector_->button(kAudioOffCell)) cell->setChecked(true);
    stopAudio();
    isAudioOn_ = false;
}

void MainDocument::audioFollowsFocus() {
    if (!isAudioOn_) return;
    if (auto site = audioPlayInfo_.audioSite.lock())
        if (audioPlayInfo_.audioChannel >= 0) site->closeAChannel(audioPlayInfo_.audioChannel);
    if (audioStreamer_) audioStreamer_->stop();
    const MapInfo& focused = getFocusSiteInfo();
    // An empty tile: silence, and the old record stays named.
    if (!focused.site) return;
    focused.site->openAChannel(focused.ch);
    audioPlayInfo_ = {focused.site, focused.ch};
    if (audioStreamer_) audioStreamer_->play();
}

void MainDocument::stopAudioBeforeClosing(const std::vector<MapInfo>& taken) {
    const SiteInfoPtr playing = audioPlayInfo_.audioSite.lock();
    if (!playing) return;
    const auto names = [&](const MapInfo& slot) { return slot.site == playing; };
    // Only a record that goes with these slots: one still shown elsewhere keeps feeding.
    if (std::none_of(taken.begin(), taken.end(), names) ||
        std::any_of(mapArray_.begin(), mapArray_.end(), names))
        return;
    stopAudio();
}
