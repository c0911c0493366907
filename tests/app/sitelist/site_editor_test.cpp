// The site editor and the outline on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/document/main_document.h"
#include "app/sitelist/site_list_file.h"
#include "app/sitelist/site_list_model.h"
#include "app/sitelist/site_list_outline_view.h"
#include "app/sitelist/site_manager_controller.h"
#include "support/fake_site.h"
#include "support/memory_credential_store.h"
#include "support/qt_app.h"
#include "support/recording_notifier.h"
#include "support/site_list_fixtures.h"

namespace {

// Types into a detail field as the user does and finishes with Return.
void type(QLineEdit* edit, const QString& text) {
    // With the old text selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    // An empty string would send no keys at all and leave the old text in place, so clearing a
    // field needs a Backspace on the selection.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
    // Return makes the line edit emit editingFinished, so the text counts as entered without the
    // focus having to move.
    QTest::keyClick(edit, Qt::Key_Return);
}

struct SiteEditorTest : ::testing::Test {
    // Widgets need the application object. SetUp runs after the fixture's members are built and
    // before the test body, so members must not be widgets.
    void SetUp() override { ensureQtApp(); }
    SiteListFixtures fx;
    MemoryCredentialStore store;
    RecordingNotifier notifier;
};

// A document over a copy of plain.lst ("home", "shop"), which an applied editor writes.
struct DocumentOnList {
    // Members are initialised in the order they are declared, not in the order written here, so
    // path has to stay declared above file.
    DocumentOnList(const SiteListFixtures& fx, CredentialStore& store, UserNotifier& notifier)
        : path(fx.copy("plain.lst", "doc.lst")), file(path, store, notifier) {
        MainDocument::Options options;
        options.sites = file.load();
        // The document is handed a plain pointer to the list file and does not own it, so file
        // must outlive document.
        options.listFile = &file;
        options.startTimer = false;
        document = std::make_unique<MainDocument>(std::move(options));
    }
    FakeSiteFactory sites;  // outlives the records
    QString path;
    SiteListFile file;
    // Declared last and so destroyed first, while the list file it points to still exists. The
    // unique_ptr also lets a test end the document early with reset().
    std::unique_ptr<MainDocument> document;
};

}  // namespace

TEST_F(SiteEditorTest, AddEditRemoveApplyPersistsAcrossRestarts) {
    // The document's own editor and Apply, over the document's list file.
    DocumentOnList on(fx, store, notifier);
    const QString& path = on.path;
    MainDocument& document = *on.document;
    ASSERT_EQ(document.siteArray().size(), 2u);
    const QAbstractItemModel& outline = *document.siteView()->model();

    document.showSiteManager();
    // The editor is looked up through the document's object tree, which also shows that the
    // document is its parent.
    auto* shown = document.findChild<SiteManagerController*>();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->isVisible());
    SiteManagerController& editor = *shown;

    // The new record goes to the end of the editor's list and is selected, so the detail fields
    // typed into below belong to row 2.
    editor.addSite();
    ASSERT_EQ(editor.siteArray().size(), 3u);
    EXPECT_EQ(document.siteArray().size(), 2u);  // only the editor's list until applied
    EXPECT_EQ(editor.selectedRow(), 2);
    EXPECT_EQ(editor.field("siteName")->text(), "new site");
    EXPECT_EQ(editor.modelCombo()->currentText(), "Varlo480/960");

    type(editor.field("siteName"), "garage");
    type(editor.field("siteIP"), "127.0.0.1");
    type(editor.field("sitePort"), "9000");
    type(editor.field("userPassword"), "hunter2");
    type(editor.field("chString"), "2-3");
    editor.modelCombo()->setCurrentText("VarloIP");
    // Held by pointer because its index changes: removing row 1 further down moves this record
    // from 2 to 1.
    const SiteInfoPtr added = editor.siteArray()[2];
    EXPECT_EQ(added->siteName(), "garage");
    EXPECT_EQ(added->sitePort(), 9000);
    EXPECT_EQ(added->userPassword(), "hunter2");
    EXPECT_EQ(added->get_channel_cnt(), 2);
    EXPECT_EQ(added->model(), "VarloIP");
    EXPECT_EQ(added->modelNumber(), 0);  // the group waits for the read-back

    // Editing a record of the document's list shows there at once.
    editor.selectRow(0);
    // The editor has a list of its own, but the records in it are the same objects the document
    // holds. A changed field therefore shows without Apply, while added and removed rows wait for
    // it.
    type(editor.field("siteName"), "home edited");
    EXPECT_EQ(document.siteArray()[0]->siteName(), "home edited");
    EXPECT_EQ(outline.data(outline.index(0, 0)).toString(), "home edited");

    // Takes "shop" out of the editor's list alone; the document still has its two records until
    // Apply.
    editor.selectRow(1);
    editor.removeSite();
    ASSERT_EQ(editor.siteArray().size(), 2u);
    EXPECT_EQ(document.siteArray().size(), 2u);

    QTest::mouseClick(editor.applyButton(), Qt::LeftButton);
    // The count is two before and after, one record added and one removed, so it is the name in
    // row 1 that proves the list was replaced.
    ASSERT_EQ(document.siteArray().size(), 2u);
    EXPECT_EQ(outline.rowCount(), 2);
    EXPECT_EQ(outline.data(outline.index(1, 0)).toString(), "garage");
    // The key is made from the record as edited, with the typed address and port, and not from the
    // values it had when it was added.
    EXPECT_EQ(store.entries[credentialKeyOf(*added)], "hunter2");
    for (const auto& site : SiteListFixtures::dump(path).array())
        EXPECT_FALSE(site.toObject().contains("UserPassword"));

    // A restart reads what was applied.
    SiteListFile again(path, store, notifier);
    // A second SiteListFile has nothing in memory, so all it returns comes from the file on disk
    // and the password store.
    const auto restarted = again.load();
    ASSERT_EQ(restarted.size(), 2u);
    EXPECT_EQ(restarted[0]->siteName(), "home edited");
    EXPECT_EQ(restarted[1]->siteName(), "garage");
    EXPECT_EQ(restarted[1]->siteIP(), "127.0.0.1");
    EXPECT_EQ(restarted[1]->sitePort(), 9000);
    EXPECT_EQ(restarted[1]->userPassword(), "hunter2");
    EXPECT_EQ(restarted[1]->get_channel_cnt(), 2);
    // VarloIP stands at index 2 in modelNames(). Loading works the group out from the name, while
    // the record in the editor still had 0 after the choice.
    EXPECT_EQ(restarted[1]->modelNumber(), 2);
    EXPECT_TRUE(notifier.warnings.empty());
}

TEST_F(SiteEditorTest, EveryPressMakesAnEditorThatKeepsItsOwnListUntilClosed) {
    DocumentOnList on(fx, store, notifier);
    const QString& path = on.path;
    std::unique_ptr<MainDocument>& document = on.document;
    const QAbstractItemModel& outline = *document->siteView()->model();
    using Names = std::vector<std::string>;
    // The test compares three readings of the list: the records in memory, the names in the saved
    // file and the rows the outline shows. An Apply should leave all three equal.
    const auto names = [](const std::vector<SiteInfoPtr>& list) {
        Names out;
        for (const SiteInfoPtr& r : list) out.push_back(r->siteName());
        return out;
    };
    const auto saved = [&] {
        Names out;
        for (const auto& site : SiteListFixtures::dump(path).array())
            out.push_back(site.toObject()["SiteName"].toString().toStdString());
        return out;
    };
    const auto outlineNames = [&] {
        Names out;
        for (int row = 0; row < outline.rowCount(); ++row)
            out.push_back(outline.data(outline.index(row, 0)).toString().toStdString());
        return out;
    };
    const auto apply = [](SiteManagerController* editor) {
        QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
    };
    // siteManager() gives the newest editor. The QPointer turns null when that editor is deleted,
    // which is how the test later sees that a window was freed.
    const auto press = [&] {
        document->showSiteManager();
        return QPointer<SiteManagerController>(document->siteManager());
    };
    const Names before{"home", "shop"};
    const Names added{"home", "shop", "garage"};

    const QPointer<SiteManagerController> first = press();
    ASSERT_TRUE(first);
    first->addSite();
    type(first->field("siteName"), "garage");

    // The second press opens another window on the document's list; the first keeps its work.
    const QPointer<SiteManagerController> second = press();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    // Not laid exactly over the first: its corner still shows.
    EXPECT_FALSE(second->frameGeometry().contains(first->frameGeometry().topLeft()));
    // The second editor starts from the document's list, so the unapplied "garage" of the first is
    // not in it.
    EXPECT_EQ(names(second->siteArray()), before);
    EXPECT_EQ(names(first->siteArray()), added);

    apply(first);
    EXPECT_EQ(names(document->siteArray()), added);
    EXPECT_EQ(outlineNames(), added);
    EXPECT_EQ(saved(), added);

    // The newer editor brings back the list as it was when it opened, less what it removed;
    // the older one then brings back its own, and can do so again.
    second->selectRow(0);
    // The second editor still holds "home" and "shop" from its opening, since the first one's
    // Apply did not reach it. Without row 0 it has only "shop", and applying that drops "garage"
    // from the document too.
    second->removeSite();
    apply(second);
    EXPECT_EQ(names(document->siteArray()), Names{"shop"});
    EXPECT_EQ(saved(), Names{"shop"});
    apply(first);
    EXPECT_EQ(names(document->siteArray()), added);
    EXPECT_EQ(outlineNames(), added);
    EXPECT_EQ(saved(), added);
    // Applying hands over the list without emptying the editor, and the other editor's Apply in
    // between changed nothing here.
    EXPECT_EQ(names(first->siteArray()), added);

    // Closing a window frees its editor; the others stay and still apply.
    second->close();
    // Closing only posts the deletion, and no event loop runs in this test to carry it out, so the
    // posted deletions are delivered by hand. Without this the pointer would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    ASSERT_TRUE(first);
    EXPECT_EQ(document->findChildren<SiteManagerController*>().size(), 1);
    // Row 1 of home, shop, garage is "shop", which leaves the two names checked below.
    first->selectRow(1);
    first->removeSite();
    apply(first);
    EXPECT_EQ(saved(), (Names{"home", "garage"}));

    // A press after the newest was closed makes a fresh one on the list as applied.
    const QPointer<SiteManagerController> third = press();
    ASSERT_TRUE(third);
    // Not over the first, still open, either.
    EXPECT_FALSE(third->frameGeometry().contains(first->frameGeometry().topLeft()));
    EXPECT_EQ(names(third->siteArray()), (Names{"home", "garage"}));

    // The document takes its open editors with it.
    document.reset();
    // No posted events are needed this time: the editors are children of the document and die
    // inside its destructor.
    EXPECT_FALSE(first);
    EXPECT_FALSE(third);
    EXPECT_TRUE(notifier.warnings.empty());
}

TEST_F(SiteEditorTest, ClearedFieldsTakeDefaultsAndUntouchedFieldsStay) {
    auto r = SiteInfo::create();
    r->setSiteName("x");
    r->setSitePort(1234);
    r->setChString("5");
    r->setPasswordKnown(false);  // as after a store that could not be asked
    // An editor works on a bare list too; with no document there is nobody to apply to, and the
    // checks read the record itself.
    SiteManagerController editor({r});
    editor.show();
    editor.selectRow(0);
    type(editor.field("siteName"), "");
    type(editor.field("sitePort"), "");
    type(editor.field("chString"), "");
    // The default is written to the record and also put back into the field, so the two cannot
    // disagree after a field is emptied.
    EXPECT_EQ(r->siteName(), "new site");
    EXPECT_EQ(editor.field("siteName")->text(), "new site");
    EXPECT_EQ(r->sitePort(), 80);
    // Empty channel text stands for the full range of 16 channels, not for none.
    EXPECT_EQ(r->get_channel_cnt(), 16);
    // Passing through the password field without typing changes nothing.
    editor.field("userPassword")->setFocus();
    // Emitted by hand, as leaving the field would do. Taking the blank text for an edit would turn
    // an unknown password into a known empty one, and the next write would then clear the entry in
    // the store.
    emit editor.field("userPassword")->editingFinished();
    EXPECT_FALSE(r->passwordKnown());
}

TEST_F(SiteEditorTest, APortOutsideOneTo65535IsRefusedWithAMessage) {
    auto r = SiteInfo::create();
    r->setSitePort(8000);
    SiteManagerController editor({r});
    editor.show();
    editor.selectRow(0);
    const QString refused = QStringLiteral("Port out of range (1\u201365535)");
    // The cases share one record and run in order, so a refused row expects the port left by the
    // last accepted one: 8000 for the first four, then 65535 for the second "99999". Empty text is
    // no refusal and gives the default 80.
    struct Case {
        const char* typed;
        int64_t port;  // the record's afterwards
        bool refused;
    };
    // 4294967376 is 9000 in its low 32 bits, the file's width.
    for (const Case& c :
         {Case{"99999", 8000, true}, Case{"65536", 8000, true}, Case{"0", 8000, true},
          Case{"4294967376", 8000, true}, Case{"65535", 65535, false}, Case{"99999", 65535, true},
          Case{"1", 1, false}, Case{"", 80, false}}) {
        type(editor.field("sitePort"), c.typed);
        EXPECT_EQ(r->sitePort(), c.port) << c.typed;
        // After a refusal the field goes back to the record's port, so a rejected number does not
        // stay on screen as if it had been taken.
        EXPECT_EQ(editor.field("sitePort")->text(), QString::number(c.port)) << c.typed;
        // An accepted port also clears the message left by an earlier refusal.
        EXPECT_EQ(editor.message()->text(), c.refused ? refused : QString()) << c.typed;
    }
    // A change of selection clears the message.
    type(editor.field("sitePort"), "70000");
    editor.listView()->clearSelection();
    EXPECT_EQ(editor.message()->text(), QString());
}

TEST_F(SiteEditorTest, EditorAndOutlineColumnsFitTheirTexts) {
    auto r = SiteInfo::create();
    r->setSiteName("Demo recorder at the far gate");
    r->setSiteIP("recorder.far-gate.example.org");
    SiteManagerController editor({r});
    // Shown first, so that the table has its real size and the viewport width checked below means
    // something.
    editor.show();
    QTableView* table = editor.listView();
    int columns = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        const QString text = table->model()->index(0, c).data().toString();
        EXPECT_GE(table->columnWidth(c), table->fontMetrics().horizontalAdvance(text)) << c;
        // The widths are added up because each column could fit its text while all of them
        // together ran past the viewport and needed scrolling.
        columns += table->columnWidth(c);
    }
    EXPECT_LE(columns, table->viewport()->width());

    // The same long name in the outline, whose first column must also be wide enough for it.
    SiteListModel model;
    model.setSites({r});
    SiteListOutlineView outline;
    outline.setModel(&model);
    outline.show();
    EXPECT_GE(outline.columnWidth(0),
              outline.fontMetrics().horizontalAdvance("Demo recorder at the far gate"));
}

TEST_F(SiteEditorTest, PasswordIsMaskedAndNotAColumn) {
    auto r = SiteInfo::create();
    r->setUserPassword("topsecret");
    SiteManagerController editor({r});
    // Masked on screen only: the field still holds the real text.
    EXPECT_EQ(editor.field("userPassword")->echoMode(), QLineEdit::Password);
    const QAbstractItemModel* table = editor.listView()->model();
    // Both the heading and the cell are checked, so a password column under another heading would
    // be caught by its value.
    for (int c = 0; c < table->columnCount(); ++c) {
        EXPECT_NE(table->headerData(c, Qt::Horizontal).toString(), "Password");
        EXPECT_NE(table->data(table->index(0, c)).toString(), "topsecret");
    }
    // The order matters as well as the names: a model's position here is the group number a loaded
    // record gets, 0 for Varlo, 1 for Varlo480/960 and 2 for VarloIP.
    EXPECT_EQ(SiteManagerController::modelNames(),
              (QStringList{"Varlo", "Varlo480/960", "VarloIP"}));
}

TEST_F(SiteEditorTest, RemoveWithNoRowSelectedChangesNothing) {
    SiteManagerController editor({SiteInfo::create(), SiteInfo::create()});
    // Makes sure that no row is selected, whether or not the constructor chose one.
    editor.listView()->clearSelection();
    editor.removeSite();
    EXPECT_EQ(editor.siteArray().size(), 2u);
}

TEST_F(SiteEditorTest, ChannelTextEditsWhileTheOutlineShowsTheItems) {
    auto home = SiteInfo::create();
    home->setChString("1-16");
    auto other = SiteInfo::create();
    SiteListModel model;
    // Attached before the first setSites(), so every change is watched from the start. In Fatal
    // mode the tester aborts as soon as the model breaks the rules of the item model interface,
    // for instance by changing its rows without announcing it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSites({home, other});
    SiteListOutlineView outline;
    outline.setModel(&model);
    outline.expandAll();
    outline.resize(400, 800);
    outline.show();
    // Makes the last of the sixteen channels current. The first step, "1,2", takes that row away,
    // so the view must let go of a current index that no longer exists.
    outline.setCurrentIndex(model.index(15, 0, model.index(0, 0)));

    // The editor gets the model's own records, so typing in it changes the rows under the open
    // outline.
    SiteManagerController editor(model.sites());
    editor.show();
    editor.selectRow(0);
    struct Step {
        const char* text;
        int rows;
    };
    // "1,2" gives two rows, and a huge upper end is cut to 16. The reversed "9-1" gives none,
    // empty text gives the default 16, and "3" gives one. The row count goes down and up between
    // steps, so both removal and insertion are exercised.
    for (const Step& s :
         {Step{"1,2", 2}, Step{"1-99999999999", 16}, Step{"9-1", 0}, Step{"", 16}, Step{"3", 1}}) {
        type(editor.field("chString"), s.text);
        // Fetched again in each step, because a plain QModelIndex must not be kept across changes
        // of the model.
        const QModelIndex parent = model.index(0, 0);
        ASSERT_EQ(model.rowCount(parent), s.rows) << s.text;
        // An item under a collapsed parent has no visual rectangle, so the site is opened again
        // before the rows are painted and measured.
        outline.expandAll();
        (void)outline.grab();  // paints every visible row through the model
        for (int row = 0; row < s.rows; ++row) {
            const QModelIndex item = model.index(row, 0, parent);
            EXPECT_TRUE(outline.visualRect(item).isValid()) << s.text << " " << row;
            // Channel rows have an empty description; only the site's own row shows the address
            // there.
            EXPECT_EQ(model.data(model.index(row, SiteListModel::DescColumn, parent)).toString(),
                      "");
        }
        EXPECT_EQ(model.data(model.index(0, SiteListModel::DescColumn)).toString(), "192.168.0.1");
    }
    // After the last step, "3", the only row is row 0 and yet reads CH. 03: the label follows the
    // channel's number, not its row.
    EXPECT_EQ(model.data(model.index(0, 0, model.index(0, 0))).toString(), "CH. 03");
}
