// The document's screen slots: mapping from the focused slot, record reuse, stop and
// stop-all, the one-second check after a keep-alive loss, screen modes, control states,
// drops and recorded files.
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QTreeView>

#include "app/document/notifications.h"
#include "app/search/ptz_button_view.h"
#include "app/sitelist/site_list_outline_view.h"
#include "support/document_fixture.h"

namespace {
using Channels = std::vector<int64_t>;
using Calls = std::vector<std::string>;
}  // namespace

// Slots and channels both count from 0, and a connect that runs past slot 15 goes on at slot 0
// instead of dropping the channels that are left.
TEST_F(DocumentFixture, SixteenChannelsFromSlotFiveWrapAround) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-16");
    open({site});
    connectFrom(5, site);
    // The index is the slot and the value its channel, so slot s shows (s - 5) mod 16: slot 5 has
    // channel 0, slot 15 has 10, slot 0 has 11 and slot 4 has 15.
    EXPECT_EQ(channels(), (Channels{11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    FakeSite* fake = siteOf(5);
    ASSERT_NE(fake, nullptr);
    EXPECT_NE(fake, FakeSiteFactory::of(*site));  // a copy connects, not the list entry
    // The connect info carries one bit for each channel, sixteen bits here, before the login; the
    // request to open the video must wait until the login is through.
    EXPECT_EQ(fake->connectInfo().video_channels, 0xffffu);
    EXPECT_TRUE(fake->callsStartingWith("open_video").empty());
    fake->logIn();
    EXPECT_EQ(fake->callsStartingWith("open_video"), Calls{"open_video(0xffff)"});
    EXPECT_EQ(grid().tile(5)->statusString().value_or(""), "LIVE : Connected");
}

TEST_F(DocumentFixture, AConnectedRecordIsReusedInTheSameModeOnly) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    connectFrom(0, site);
    FakeSite* first = siteOf(0);
    first->logIn();
    // Taken after the first connect, so an equal count later shows that the second connect made no
    // site at all, not even one it threw away.
    const size_t made = factory.made();

    connectFrom(8, site);
    EXPECT_EQ(slot(8).site, slot(0).site);
    EXPECT_EQ(factory.made(), made);
    EXPECT_EQ(first->count("open"), 1u);
    EXPECT_EQ(channels(), (Channels{0, 1, 2, 3, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1}));
    // The channels are open already: the site is not asked for them again.
    EXPECT_EQ(first->callsStartingWith("open_video"), Calls{"open_video(0xf)"});

    // A record belongs to the mode it was connected in. The live record is still connected and
    // shows the same channels, yet a connect in mode 1 must get its own. Slots 12 to 15 are free,
    // so the live slots are left alone.
    doc->findSlectedMode(1);
    connectFrom(12, site);
    EXPECT_NE(slot(12).site, slot(0).site);
    EXPECT_EQ(slot(12).site->mode(), 1);
    EXPECT_EQ(factory.openSites().size(), 2u);
}

TEST_F(DocumentFixture, ReconnectingOverTheOnlySlotsMakesANewRecord) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    connectFrom(0, site);
    FakeSite* first = siteOf(0);
    first->logIn();
    // The four channels land on the same four slots, which are the only ones that hold the record.
    // Emptying them closes it, so there is nothing left to reuse and a second site has to be
    // opened.
    connectFrom(0, site);
    // Slots are emptied one at a time, and each closes its own channel: channel n is asked for as
    // the mask 1 << n, so channel 3 gives 0x8.
    EXPECT_EQ(
        first->callsStartingWith("close_video"),
        (Calls{"close_video(0x1)", "close_video(0x2)", "close_video(0x4)", "close_video(0x8)"}));
    EXPECT_TRUE(factory.released(first));
    EXPECT_NE(siteOf(0), first);
    EXPECT_EQ(siteOf(0)->count("open"), 1u);
}

// Three records in a row for one list entry: the first loses its recorder, the second is healthy
// and shared, then closes. A reuse decision must look at the record's condition, since a bad
// record can still sit in its slots.
TEST_F(DocumentFixture, ARecordThatLostItsRecorderOrClosedIsNotReused) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-2");
    open({site});
    connectFrom(0, site);
    FakeSite* first = siteOf(0);
    first->logIn();
    first->deliverStatus(STATUS_KEEP_ALIVE, 0);  // check not run yet
    connectFrom(4, site);
    // The lost record still fills slots 0 and 1 because the check has not emptied them; sharing it
    // would tie the new slots to a dead connection.
    EXPECT_NE(slot(4).site, slot(0).site);

    connectFrom(8, site);  // reuses the second
    EXPECT_EQ(slot(8).site, slot(4).site);
    siteOf(4)->close();  // the site reports itself closed
    connectFrom(12, site);
    EXPECT_NE(slot(12).site, slot(4).site);
}

TEST_F(DocumentFixture, ARecordWhoseConnectOrLoginFailedIsNotReused) {
    // The site reports state 1 with its closed flag still clear.
    for (bool refusedLogin : {false, true}) {
        auto site = entry("shop", "127.0.0.1", 9000, "1-2");
        open({site});
        connectFrom(0, site);
        FakeSite* first = siteOf(0);
        if (refusedLogin) first->logIn();
        first->setState(1);
        // Holds the premise of the test: with the closed flag set, the record would be passed over
        // for that reason and the test would prove nothing about state 1.
        ASSERT_FALSE(slot(0).site->isSiteClosed());
        connectFrom(4, site);
        EXPECT_NE(slot(4).site, slot(0).site) << refusedLogin;
        EXPECT_NE(siteOf(4), first) << refusedLogin;
        // The replacement must be opened as well as made, exactly once.
        EXPECT_EQ(siteOf(4)->count("open"), 1u) << refusedLogin;
    }
}

// Two slots show one channel of one record. Stopping a slot may close the channel when no other
// slot shows it, and may release the record when no slot holds it.
TEST_F(DocumentFixture, StopLeavesASharedChannelOpenUntilItsLastSlot) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    connectFrom(2, site, 1);  // CH. 02 in slot 2
    FakeSite* fake = siteOf(2);
    fake->logIn();
    connectFrom(7, site, 1);  // and in slot 7
    ASSERT_EQ(slot(7).site, slot(2).site);

    // Stop works on the focused slot, so the focus chooses which of the two slots is emptied.
    grid().setFocusNo(2);
    doc->stop();
    EXPECT_FALSE(slot(2).site);
    // Slot 7 still shows channel 1; closing it here would freeze a picture the user did not stop.
    EXPECT_TRUE(fake->callsStartingWith("close_video").empty());
    EXPECT_EQ(grid().tile(2)->statusString().value_or(""), "Disconnected");
    EXPECT_FALSE(factory.released(fake));

    grid().setFocusNo(7);
    doc->stop();
    // No slot shows the channel now, so it closes with the mask 1 << 1 = 0x2, and the record goes
    // with it.
    EXPECT_EQ(fake->callsStartingWith("close_video"), Calls{"close_video(0x2)"});
    EXPECT_TRUE(factory.released(fake));
}

TEST_F(DocumentFixture, StopAllClosesAChannelShownThriceOnce) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    auto other = entry("yard", "127.0.0.2", 9000, "1-2");
    open({site, other});
    // The third argument picks a single channel item, here channel 2. The later two connects reuse
    // the record of the first, so siteOf(1) stands for all three slots.
    for (int s : {1, 6, 11}) connectFrom(s, site, 2);
    connectFrom(13, other);
    FakeSite* fake = siteOf(1);
    FakeSite* yard = siteOf(13);
    fake->logIn();
    yard->logIn();
    doc->stopAll();
    // Three slots hold channel 2, but the site must see one close, with the mask 1 << 2 = 0x4. The
    // other recorder has two different channels and gets a close for each.
    EXPECT_EQ(fake->callsStartingWith("close_video"), Calls{"close_video(0x4)"});
    EXPECT_EQ(yard->callsStartingWith("close_video"),
              (Calls{"close_video(0x1)", "close_video(0x2)"}));
    EXPECT_TRUE(factory.released(fake));
    EXPECT_TRUE(factory.released(yard));
    // An empty slot has channel -1, so this says that all sixteen are empty.
    EXPECT_EQ(channels(), Channels(16, -1));
}

// The layout is slots 0 to 3 for the lost recorder, 4 for another port of its address, 5 for
// another address, and 6 for the lost recorder in mode 1. A recorder is told apart by address and
// port together, whatever the mode.
TEST_F(DocumentFixture, KeepAliveLossEmptiesEverySlotOfThatRecorderAndClosesThoseRecords) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    auto sameHost = entry("shop2", "127.0.0.1", 9001, "1");
    auto elsewhere = entry("yard", "127.0.0.2", 9000, "1");
    open({site, sameHost, elsewhere});
    connectFrom(0, site);
    connectFrom(4, sameHost);
    connectFrom(5, elsewhere);
    doc->findSlectedMode(1);
    connectFrom(6, site, 0);  // the same recorder in the other mode
    doc->findSlectedMode(0);
    FakeSite* lost = siteOf(0);
    FakeSite* neighbour = siteOf(4);
    FakeSite* yard = siteOf(5);
    FakeSite* otherMode = siteOf(6);
    // Slot 6 must have a record of its own, or its release below would merely repeat that of slot
    // 0.
    ASSERT_NE(otherMode, lost);
    for (FakeSite* f : {lost, neighbour, yard, otherMode}) f->logIn();
    // Slots 0 to 5 get a picture, so the test can tell a tile that keeps its last picture from one
    // that never had any. Slot 6 gets none.
    for (int s = 0; s < 6; ++s)
        siteOf(s)->deliverPicture(static_cast<int>(slot(s).ch), 80, 90, 240);

    // The loss is reported by one record alone; the one in slot 6 hears nothing and must still be
    // closed, because it talks to the same recorder.
    lost->deliverStatus(STATUS_KEEP_ALIVE, 0);
    EXPECT_TRUE(slot(0).site);  // only the check closes
    doc->checkUI();
    // The recorder on another port of the same address stays.
    EXPECT_EQ(channels(), (Channels{-1, -1, -1, -1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_TRUE(factory.released(lost));
    EXPECT_TRUE(factory.released(otherMode));
    EXPECT_FALSE(factory.released(neighbour));
    EXPECT_FALSE(factory.released(yard));
    EXPECT_EQ(lost->count("close"), 2u);  // closeSite, then the destructor's second close
    // The tiles keep their last picture.
    for (int s = 0; s < 5; ++s) EXPECT_TRUE(grid().tile(s)->hasPicture()) << s;
    // Every emptied tile says its recorder is gone; the others keep what their pictures say.
    for (int s : {0, 1, 2, 3, 6})
        EXPECT_EQ(grid().tile(s)->statusString().value_or(""), "Disconnected") << s;
    for (int s : {4, 5}) EXPECT_EQ(grid().tile(s)->statusString().value_or(""), "Live") << s;
    doc->checkUI();  // nothing left to close
    EXPECT_FALSE(factory.released(neighbour));
    EXPECT_FALSE(factory.released(yard));
}

// Four records side by side: refused without a word, refused with a reason, still connecting, and
// lost after a login. The check must remove the first two and leave the others.
TEST_F(DocumentFixture, ARecordThatNeverLoggedInGoesAtTheCheck) {
    auto refused = entry("shop", "127.0.0.1", 9000, "1-4");
    auto wrongPassword = entry("shop2", "127.0.0.1", 9001, "1");
    auto connecting = entry("yard", "127.0.0.2", 9000, "1");
    auto dropped = entry("barn", "127.0.0.3", 9000, "1");
    open({refused, wrongPassword, connecting, dropped});
    connectFrom(0, refused);
    connectFrom(4, wrongPassword);
    connectFrom(5, connecting);
    connectFrom(6, dropped);
    FakeSite* noConnect = siteOf(0);
    FakeSite* noLogin = siteOf(4);
    FakeSite* waiting = siteOf(5);
    FakeSite* once = siteOf(6);
    // A refused TCP connect reports nothing; a refused login says why.
    noConnect->setState(1);
    const std::wstring why(L"STATUS_LOGIN_FAIL");
    noLogin->setState(1);
    noLogin->deliverStatus(STATUS_FAILURE, 0, &why, -1);
    // Kept before the later losses arrive, to compare with the tile's text once the record is
    // gone.
    const std::optional<QString> reason = grid().tile(4)->statusString();
    ASSERT_TRUE(reason);
    // The recorder then closes the connection: its end is a loss too, which must not
    // cover why the login failed.
    noLogin->deliverStatus(STATUS_FAILURE, 0);
    noLogin->deliverStatus(STATUS_KEEP_ALIVE, 0);
    // Logged in once, then lost: left to the keep-alive.
    once->logIn();
    // The state is now the same as that of the refused records, so the state alone cannot decide;
    // what saves this record is that it logged in once.
    once->setState(1);

    doc->checkUI();
    EXPECT_EQ(channels(), (Channels{-1, -1, -1, -1, -1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_TRUE(factory.released(noConnect));
    EXPECT_TRUE(factory.released(noLogin));
    EXPECT_FALSE(factory.released(waiting));
    EXPECT_FALSE(factory.released(once));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(grid().tile(s)->statusString().value_or(""), "Disconnected") << s;
    // The general text for a removed record must not replace a reason that the tile already shows.
    EXPECT_EQ(grid().tile(4)->statusString(), reason);
    EXPECT_EQ(grid().tile(5)->statusString().value_or(""), "LIVE : Connecting...");
}

// A bad port still gets a record in its slots, which carries the message to the tiles, but its
// site is never started. The record then leaves at the check like any that never logged in.
TEST_F(DocumentFixture, APortOutsideOneTo65535OpensNothingAndItsTextOutlastsTheCheck) {
    // Talvex and qev models alike; `cut` is 9000 in its low 32 bits.
    auto talvex = entry("far", "127.0.0.1", 99999, "1-2");
    // 65536 is the first number past the range, so it catches a limit that is off by one.
    auto qev = entry("far qev", "127.0.0.1", 65536, "1", "Varlo");
    // The value is 4294976296. Cut to 32 bits it would be 9000, a valid port, so the range must be
    // tested on the full 64-bit number before any narrowing.
    auto cut = entry("cut", "127.0.0.1", (int64_t{1} << 32) + 9000, "1");
    auto zero = entry("zero", "127.0.0.1", 0, "1");
    open({talvex, qev, cut, zero});
    connectFrom(0, talvex);
    connectFrom(2, qev);
    connectFrom(3, cut);
    connectFrom(4, zero);
    const QString text = QStringLiteral("LIVE : Port out of range (1\u201365535)");
    std::vector<FakeSite*> sites;
    for (int s = 0; s < 5; ++s) {
        ASSERT_TRUE(siteOf(s)) << s;
        EXPECT_EQ(siteOf(s)->count("open"), 0u) << s;
        EXPECT_TRUE(siteOf(s)->callsStartingWith("initialize").empty()) << s;
        EXPECT_EQ(grid().tile(s)->statusString().value_or(""), text) << s;
        // Slots 0 and 1 share one record, having come from one entry with two channels, so slot 1
        // is skipped to list each site once.
        if (s != 1) sites.push_back(siteOf(s));
    }
    doc->checkUI();
    EXPECT_EQ(channels(), Channels(16, -1));
    for (FakeSite* site : sites) EXPECT_TRUE(factory.released(site));
    for (int s = 0; s < 5; ++s) EXPECT_EQ(grid().tile(s)->statusString().value_or(""), text) << s;
    // The second check meets empty slots, and must not write over the text that the removed
    // records left behind.
    doc->checkUI();
    for (int s = 0; s < 5; ++s) EXPECT_EQ(grid().tile(s)->statusString().value_or(""), text) << s;
}

TEST_F(DocumentFixture, TheWindowIsTitledWithTheProductName) {
    open({entry("shop", "127.0.0.1", 9000, "1")});
    EXPECT_EQ(doc->windowTitle(), "Palvero");
}

// A tree view by default folds or unfolds a row with children on a double-click. Here the
// double-click has to connect and leave the row as it was.
TEST_F(DocumentFixture, DoubleClickOnASiteRowConnectsItWithoutFoldingIt) {
    open({entry("shop", "127.0.0.1", 9000, "1-2")});
    doc->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc.get()));
    QTreeView* outline = doc->siteView();
    const QModelIndex row = outline->model()->index(0, 0);
    ASSERT_TRUE(outline->isExpanded(row));
    outline->setCurrentIndex(row);
    // A connect is ignored while this control is disabled, so it is enabled here to keep the test
    // independent of the state at start.
    doc->connectMenuButton()->setEnabled(true);
    int dbl = 0;
    QObject::connect(outline, &QAbstractItemView::doubleClicked, [&] { ++dbl; });
    // Press, release, then the second press as the double-click it is, and its release.
    const QPointF at = outline->visualRect(row).center();
    // The events go to the viewport, as the row's rectangle is in viewport coordinates.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // The buttons argument is what is still held after the event, hence none for a release.
        QMouseEvent event(type, at, outline->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(outline->viewport(), &event);
    }
    EXPECT_TRUE(outline->isExpanded(row));
    EXPECT_EQ(dbl, 1);
    EXPECT_TRUE(slot(0).site);
}

// Pressing another mode keeps the focus and shows the page that holds it; pressing the current
// mode again turns to the next page, keeping the focus at its place in the page. With 4 tiles and
// focus 13 the page starts at 12; the next would start at 16, so it wraps to 0 and the focus
// becomes 1. From 16 tiles with focus 10, pressing 9 gives first slot 9 and focus 10.
TEST_F(DocumentFixture, ScreenModeControls) {
    open({});
    struct Case {
        int64_t mode, focus;
        int press;  // 1, 4, 9, 16
        int64_t wantMode, wantFirst, wantFocus;
    } cases[] = {
        {4, 13, 4, 4, 0, 1}, {9, 2, 9, 9, 9, 11}, {1, 15, 1, 1, 0, 0},  {16, 6, 16, 16, 0, 6},
        {16, 6, 4, 4, 4, 6}, {4, 6, 9, 9, 0, 6},  {1, 3, 16, 16, 0, 3}, {16, 10, 9, 9, 9, 10},
    };
    for (const Case& c : cases) {
        grid().changeScreenModeWithMode(c.mode, 0, c.focus);
        const int segment = c.press == 1 ? 0 : c.press == 4 ? 1 : c.press == 9 ? 2 : 3;
        doc->segScreenControlClicked(segment);
        EXPECT_EQ(grid().screenMode(), c.wantMode) << c.mode << " " << c.focus << " " << c.press;
        EXPECT_EQ(grid().firstNo(), c.wantFirst) << c.mode << " " << c.focus << " " << c.press;
        EXPECT_EQ(grid().focusNo(), c.wantFocus) << c.mode << " " << c.focus << " " << c.press;
    }
    // No mode belongs to segment 7, so the 9 tiles of the last case must remain.
    doc->segScreenControlClicked(7);
    EXPECT_EQ(grid().screenMode(), 9);
}

TEST_F(DocumentFixture, ControlsFollowTheFocusedRecord) {
    auto talvex = entry("shop", "127.0.0.1", 9000, "1", "Varlo480");
    auto qev = entry("old", "127.0.0.2", 9000, "1", "Varlo");
    open({talvex, qev});
    // Focused slot empty: nothing changes.
    doc->audioOnOff()->setEnabled(false);
    // Audio was switched off by hand just before, so a refresh that wrote any default for an empty
    // slot would show.
    doc->refreshControls();
    EXPECT_FALSE(doc->audioOnOff()->isEnabled());

    connectFrom(0, talvex);
    connectFrom(1, qev);
    struct Case {
        int slot, state;
        bool connect, audio;
    } cases[] = {{0, 0, false, true}, {0, 1, true, true},   {0, 2, true, true},
                 {0, 3, true, true},  {1, 0, false, false}, {1, 3, true, false}};
    // Connect is disabled in state 0 and enabled in the other states tried, for both models. Audio
    // depends on the model and not on the state: on for slot 0, off for slot 1. No picture has
    // come yet, so export stays disabled throughout.
    for (const Case& c : cases) {
        siteOf(c.slot)->setState(c.state);
        grid().setFocusNo(c.slot);
        doc->refreshControls();
        EXPECT_EQ(doc->connectMenuButton()->isEnabled(), c.connect) << c.slot << " " << c.state;
        EXPECT_EQ(doc->audioOnOff()->isEnabled(), c.audio) << c.slot << " " << c.state;
        EXPECT_TRUE(doc->ptzButton(1)->isEnabled());
        EXPECT_FALSE(doc->speedBar()->isEnabled());
        EXPECT_FALSE(doc->exportJpgMenuButton()->isEnabled());
    }
    siteOf(0)->deliverPicture(0, 80, 90, 240);
    // The last case left the focus on slot 1, and export looks at the focused tile, so the focus
    // must return to the tile with the picture.
    grid().setFocusNo(0);
    doc->refreshControls();
    EXPECT_TRUE(doc->exportJpgMenuButton()->isEnabled());
    EXPECT_TRUE(doc->exportAviMenuButton()->isEnabled());
}

// A connect disables its own control so that a second one cannot start at once, and the check
// enables it again.
TEST_F(DocumentFixture, TheConnectControlComesBackAlsoWhenTheFocusedSlotIsEmpty) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-2");
    open({site});
    grid().setFocusNo(0);
    doc->tryConnect(DropTarget{site, nullptr});
    EXPECT_FALSE(doc->connectMenuButton()->isEnabled());
    doc->tryConnect(DropTarget{site, nullptr});  // ignored while disabled
    EXPECT_EQ(factory.openSites().size(), 1u);
    // Slot 9 holds no record whose state could decide, and the control would stay disabled for
    // good if the check needed one.
    grid().setFocusNo(9);
    doc->checkUI();
    EXPECT_TRUE(doc->connectMenuButton()->isEnabled());
}

// The control may be disabled once there is something to connect; neither a missing selection nor
// an entry without channels may lock it.
TEST_F(DocumentFixture, NothingUsableSelectedLeavesTheControlEnabled) {
    auto empty = entry("none", "127.0.0.1", 9000, "99");
    open({empty});
    doc->tryConnect(std::nullopt);  // no row selected
    EXPECT_TRUE(doc->connectMenuButton()->isEnabled());
    doc->tryConnect(DropTarget{empty, nullptr});  // no channel items
    EXPECT_TRUE(doc->connectMenuButton()->isEnabled());
    EXPECT_EQ(channels(), Channels(16, -1));
}

TEST_F(DocumentFixture, SearchModeOpensWithTheCalendarDayAndPickerTime) {
    auto site = entry("shop", "127.0.0.1", 9000, "1");
    open({site});
    // The mode, day and time must be set before the connect, which copies them into the connect
    // info.
    doc->findSlectedMode(1);
    doc->eventCalendar()->setSelectedDate(QDate(2026, 3, 1));
    doc->playTime()->setTime(QTime(9, 30, 5));
    connectFrom(0, site);
    const _S_CONNECT_INFO& info = siteOf(0)->connectInfo();
    // The date is packed as year * 10000 + month * 100 + day, and the time as hour * 10000 +
    // minute * 100 + second. So 9:30:05 gives 90000 + 3000 + 5 = 93005, with no leading zero.
    EXPECT_EQ(info.date, 20260301);
    EXPECT_EQ(info.time, 93005);
    EXPECT_EQ(info.search, 1);
    EXPECT_EQ(info.dst, 0);  // daylight saving off at start
    EXPECT_EQ(grid().tile(0)->statusString().value_or(""), "Search : Connecting...");
}

TEST_F(DocumentFixture, ADropConnectsTheMatchingEntryFromTheDropTile) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    RenderView* tile = grid().tile(6);
    emit NotificationCenter::defaultCenter().SELCHANGED(tile);  // the drag entered it
    EXPECT_EQ(grid().focusNo(), 6);
    // The entry passes through its drag encoding and back, so the drop has to find the list entry
    // from the decoded data. Item 2 names a single channel, which is why slot 7 stays empty.
    auto dragged = decodeDragData(encodeDragData(*site, 2));
    ASSERT_TRUE(dragged);
    emit NotificationCenter::defaultCenter().DRAGNDROPPED(DroppedObject{*dragged, tile});
    EXPECT_EQ(slot(6).ch, 2);
    EXPECT_EQ(channels()[7], -1);

    // A tile of another grid is not ours.
    RenderFrameView stranger;
    // The first drop disabled this control. Without enabling it, the second drop would be ignored
    // for that reason and not because of its tile.
    doc->connectMenuButton()->setEnabled(true);
    emit NotificationCenter::defaultCenter().DRAGNDROPPED(
        DroppedObject{*dragged, stranger.tile(0)});
    EXPECT_EQ(factory.openSites().size(), 1u);
}

// Opening a file first stops everything shown, then spreads sixteen channels from the focused slot
// with the same wrap as a connect: slot s shows (s - 3) mod 16, so slot 0 has 13.
TEST_F(DocumentFixture, RecordedFileFillsTheSlotsFromTheFocus) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-2");
    open({site});
    connectFrom(0, site);
    FakeSite* live = siteOf(0);
    grid().setFocusNo(3);
    doc->openRecordedFile("/tmp/rec/a.TXF");
    EXPECT_TRUE(factory.released(live));
    EXPECT_EQ(channels(), (Channels{13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    FakeSite* file = siteOf(3);
    EXPECT_EQ(file->kind, 1);
    EXPECT_EQ(slot(3).site->mode(), 1);
    // A file record keeps its path where a network record keeps its address, and the connect info
    // passes it on in the same field.
    EXPECT_EQ(slot(3).site->siteIP(), "/tmp/rec/a.TXF");
    EXPECT_EQ(file->connectInfo().address, L"/tmp/rec/a.TXF");
    // A file is opened without a day, unlike a search connect, which sends the one picked in the
    // calendar.
    EXPECT_EQ(file->connectInfo().date, 0);
    EXPECT_EQ(slot(3).site->openVideoChannels(), 0xffffu);
}

TEST_F(DocumentFixture, RecordedFileWithoutAFileSiteShowsTheDefaults) {
    // Until the file site exists, kind 1 makes nothing.
    factory.setEmptyKinds({1});
    open({});
    doc->openRecordedFile("/tmp/rec/b.TXF");
    // The record fills the slots even though it has no site, so code that reads a slot must allow
    // for a null site; the status then falls back to 1.
    EXPECT_EQ(slot(0).site->iSite(), nullptr);
    EXPECT_EQ(slot(0).site->getNetworkStatus(), 1);
    // Stopping must also empty slots whose record has no site to close.
    doc->stopAll();
    EXPECT_EQ(channels(), Channels(16, -1));
}

// For a file, state 1 is not enough to remove the record, as it is for a recorder that never
// logged in. A failure must have been reported too, and the file must never have logged in.
TEST_F(DocumentFixture, AFileThatFailedGoesAtTheCheckAndItsTilesKeepWhy) {
    open({});
    doc->openRecordedFile("/tmp/rec/c.TXF");
    FakeSite* file = siteOf(0);
    ASSERT_TRUE(file);
    // Not failed yet (no failure said): the check leaves it.
    file->setState(1);
    doc->checkUI();
    EXPECT_FALSE(factory.released(file));
    const std::wstring why(L"ERR_FILEERROR");
    file->deliverStatus(STATUS_FAILURE, 0, &why, -1);
    doc->checkUI();
    EXPECT_TRUE(factory.released(file));
    // One failure empties all sixteen slots, since they share the file's record, and each tile
    // keeps the reason.
    EXPECT_EQ(channels(), Channels(16, -1));
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(grid().tile(s)->statusString().value_or(""), "Search : Not a playable recording")
            << s;

    // A file that plays and then fails a seek stays: its record logged in.
    doc->openRecordedFile("/tmp/rec/d.TXF");
    FakeSite* playing = siteOf(0);
    playing->logIn();
    const std::wstring there(L"ERR_WRONGPRAMETER");
    // State and failure are set as for the file that was removed; the earlier login is what makes
    // the difference.
    playing->setState(1);
    playing->deliverStatus(STATUS_FAILURE, 0, &there, -1);
    doc->checkUI();
    EXPECT_FALSE(factory.released(playing));
    EXPECT_EQ(grid().tile(0)->statusString().value_or(""), "Search : No recording there");
}

// The length must be tested before anything is stopped, so that a refused path leaves the running
// sites as they were.
TEST_F(DocumentFixture, ARecordedFilePathLongerThanARecordHoldsIsRefused) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-2");
    open({site});
    connectFrom(0, site);
    FakeSite* live = siteOf(0);
    // 511 characters, some of them outside one UTF-16 unit, still open; 512 do not.
    const QString longest =
        "/" + QString(505, QChar('a')) + QString::fromUtf8("\xF0\x9F\x8E\xA5") + ".TXF";
    // The count is in code points: 1 + 505 + 1 + 4 = 511. In UTF-16 the same path has 512 units,
    // so a limit on QString::size() would refuse it wrongly.
    ASSERT_EQ(longest.toUcs4().size(), 511);
    EXPECT_FALSE(doc->openRecordedFile(longest + "x"));
    EXPECT_FALSE(doc->openRecordedFile("/" + QString(599, QChar('b'))));
    // Both refusals must leave the live record in its slot with its site still open.
    EXPECT_FALSE(factory.released(live));
    EXPECT_EQ(siteOf(0), live);
    EXPECT_TRUE(doc->openRecordedFile(longest));
    EXPECT_TRUE(factory.released(live));
    EXPECT_EQ(siteOf(0)->connectInfo().address, longest.toStdWString());
}

TEST_F(DocumentFixture, ClosingTheDocumentReleasesEverySite) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    connectFrom(0, site);
    siteOf(0)->logIn();
    // Fetched while the test still holds the entry, as the next line gives that up.
    FakeSite* listSite = FakeSiteFactory::of(*site);
    // The test's own reference would keep the entry and its site alive after the document is gone,
    // and the last check could not pass.
    site.reset();
    doc->close();
    // Closing the window already closes the connected sites; the list entry's site lives on until
    // the document itself is destroyed.
    EXPECT_EQ(factory.openSites().size(), 0u);
    doc.reset();
    EXPECT_TRUE(factory.released(listSite));
}
