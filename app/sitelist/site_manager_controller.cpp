/*
 * Edits site records in a window with a table of sites, a form of line edits and a model box.
 * Selecting a row loads its record into the form through showSelected; a finished edit goes
 * through commit and set_field into that same record, whose change notice refreshes the table row.
 * Add and Remove act on the table model alone, and Apply only emits siteChanged. A key string such
 * as "sitePort" ties a line edit to its record field, its object name and its special handling.
 */
#include "app/sitelist/site_manager_controller.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdint>
#include <cstring>

#include "app/document/localizable.h"
#include "app/sitelist/site_list_model.h"
#include "core/records.h"

namespace {

// The keys of the detail fields, as the record's setNilValueForKey knows them.
constexpr const char* kFieldKeys[] = {"siteName", "siteIP",       "sitePort",
                                      "userID",   "userPassword", "chString"};
// Paired with kFieldKeys by index; both lists must keep the same length and order.
constexpr const char* kFieldLabels[] = {"Name", "Address", "Port", "User", "Password", "Channels"};

// Digits only; empty is allowed, so a cleared port can take its default.
const QRegularExpression kPortDigits(QStringLiteral("[0-9]{0,10}"));

std::string text(const QString& s) {
    return s.toStdString();
}

QString field_text(const SiteInfo& r, const char* key) {
    const std::string_view k = key;
    if (k == "siteName") return QString::fromStdString(r.siteName());
    if (k == "siteIP") return QString::fromStdString(r.siteIP());
    if (k == "sitePort") return QString::number(r.sitePort());
    if (k == "userID") return QString::fromStdString(r.userID());
    if (k == "userPassword") return QString::fromStdString(r.userPassword());
    // Any key not listed above ends up here, so a new field needs its own branch here and in
    // set_field.
    return QString::fromStdString(r.chString());
}

// False when the value is refused and the record keeps what it had.
bool set_field(SiteInfo& r, const char* key, const QString& value) {
    const std::string_view k = key;
    if (value.isEmpty()) {
        r.setNilValueForKey(k);
    } else if (k == "siteName") {
        r.setSiteName(text(value));
    } else if (k == "siteIP") {
        r.setSiteIP(text(value));
    } else if (k == "sitePort") {
        // A port past 65535 would be cut to another one when connecting.
        bool ok = false;
        const qlonglong port = value.toLongLong(&ok);
        // The field takes up to ten digits, so 70000 can be typed and parsed, but it fails the
        // range check and returns before the record is touched.
        if (!ok || !is_tcp_port(port)) return false;
        r.setSitePort(port);
    } else if (k == "userID") {
        r.setUserID(text(value));
    } else if (k == "userPassword") {
        r.setUserPassword(text(value));
    } else {
        r.setChString(text(value));
    }
    return true;
}

}  // namespace

const QStringList& SiteManagerController::modelNames() {
    static const QStringList names{"Varlo", "Varlo480/960", "VarloIP"};
    return names;
}

SiteManagerController::SiteManagerController(const std::vector<SiteInfoPtr>& sites, QWidget* parent)
    : QWidget(parent, Qt::Window),
      table_(new SiteTableModel(this)),
      listView_(new QTableView(this)),
      modelCombo_(new QComboBox(this)),
      addButton_(new QPushButton(QStringLiteral("Add"), this)),
      removeButton_(new QPushButton(QStringLiteral("Remove"), this)),
      applyButton_(new QPushButton(QStringLiteral("Apply"), this)),
      message_(new QLabel(this)) {
    setObjectName(QStringLiteral("SiteManager"));
    setWindowTitle(QStringLiteral("Sites"));

    listView_->setModel(table_);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->horizontalHeader()->setStretchLastSection(true);

    auto* form = new QFormLayout;
    for (size_t i = 0; i < std::size(kFieldKeys); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(kFieldKeys[i]));
        // The pointer goes to a string literal, so the handler and fields_ can keep it after the
        // constructor ends.
        const char* key = kFieldKeys[i];
        if (std::strcmp(key, "userPassword") == 0) edit->setEchoMode(QLineEdit::Password);
        if (std::strcmp(key, "sitePort") == 0)
            edit->setValidator(new QRegularExpressionValidator(kPortDigits, edit));
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] { commit(edit, key); });
        fields_.emplace_back(key, edit);
        form->addRow(QString::fromLatin1(kFieldLabels[i]), edit);
    }
    modelCombo_->setEditable(true);
    modelCombo_->addItems(modelNames());
    // Connected after addItems, which already makes the first entry the current text. Since the
    // box is editable, this runs for typed text as well as for a picked entry; the comparison
    // drops values the record already has.
    connect(modelCombo_, &QComboBox::currentTextChanged, this, [this](const QString& value) {
        if (SiteInfoPtr r = selected(); r && text(value) != r->model()) r->setModel(text(value));
    });
    form->addRow(QStringLiteral("Model"), modelCombo_);
    message_->setObjectName(QStringLiteral("message"));
    form->addRow(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch();
    buttons->addWidget(applyButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listView_);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(addButton_, &QPushButton::clicked, this, &SiteManagerController::addSite);
    connect(removeButton_, &QPushButton::clicked, this, &SiteManagerController::removeSite);
    connect(applyButton_, &QPushButton::clicked, this, &SiteManagerController::refreshMainSiteList);
    // The selection model exists only since setModel; a later setModel would install another one
    // without this connection.
    connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showSelected(); });
    // Last, because it fills the fields, the model box and the message, which must all exist by
    // then.
    setSiteArray(sites);
}

const std::vector<SiteInfoPtr>& SiteManagerController::siteArray() const {
    return table_->sites();
}

void SiteManagerController::setSiteArray(std::vector<SiteInfoPtr> sites) {
    table_->setSites(std::move(sites));
    // A model reset clears the selection without sending selectionChanged, so the fields are
    // emptied by this call.
    showSelected();
    fitColumns();
}

void SiteManagerController::fitColumns() {
    // No sizes are given: the list is as wide as its columns, and the window with it.
    listView_->resizeColumnsToContents();
    // Frame on both sides, row header and scroll bar, then the columns: with a frame of 1, a
    // header of 20, a scroll bar of 15 and columns adding up to 300, the minimum is 337.
    int width = 2 * listView_->frameWidth() + listView_->verticalHeader()->sizeHint().width() +
                listView_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < table_->columnCount(); ++c) width += listView_->columnWidth(c);
    listView_->setMinimumWidth(width);
    if (!isVisible()) adjustSize();
}

QLineEdit* SiteManagerController::field(const char* key) const {
    for (const auto& [k, edit] : fields_)
        if (std::strcmp(k, key) == 0) return edit;
    return nullptr;
}

int SiteManagerController::selectedRow() const {
    const QModelIndexList rows = listView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void SiteManagerController::selectRow(int row) {
    listView_->selectRow(row);
}

SiteInfoPtr SiteManagerController::selected() const {
    const int row = selectedRow();
    if (row < 0 || static_cast<size_t>(row) >= siteArray().size()) return nullptr;
    return siteArray()[static_cast<size_t>(row)];
}

void SiteManagerController::showSelected() {
    const SiteInfoPtr r = selected();
    message_->clear();
    for (const auto& [key, edit] : fields_) {
        edit->setEnabled(r != nullptr);
        edit->setText(r ? field_text(*r, key) : QString());
        // Text put in by code is not an edit; commit skips the field until the user changes it.
        edit->setModified(false);
        if (std::strcmp(key, "userPassword") == 0)
            edit->setPlaceholderText(r && !r->passwordKnown() ? QStringLiteral("(not available)")
                                                              : QString());
    }
    const QSignalBlocker block(modelCombo_);
    modelCombo_->setEnabled(r != nullptr);
    modelCombo_->setCurrentText(r ? QString::fromStdString(r->model()) : QString());
}

void SiteManagerController::commit(QLineEdit* edit, const char* key) {
    // Only a real edit counts: leaving an untouched field must not clear or replace it.
    if (!edit->isModified()) return;
    // editingFinished can come twice for one edit, on Return and again when focus leaves; the
    // second call finds the flag clear and leaves the message standing.
    edit->setModified(false);
    const SiteInfoPtr r = selected();
    if (!r) return;
    // A refused value goes back to the record's own, with the reason beside it.
    const bool taken = set_field(*r, key, edit->text());
    message_->setText(taken ? QString()
                            : QString::fromStdString(localizedString("STATUS_NETWORK_BADPORT")));
    // Read back from the record: a refused 70000 turns into the port it had, and a cleared port
    // into whatever the record now holds.
    edit->setText(field_text(*r, key));
}

void SiteManagerController::addSite() {
    table_->append(SiteInfo::create());
    // With 3 sites before, the new one is row 3; selecting it loads it into the fields.
    selectRow(static_cast<int>(siteArray().size()) - 1);
}

void SiteManagerController::removeSite() {
    const int row = selectedRow();
    if (row < 0) return;
    table_->removeAt(row);
    // Asked again once the row is gone, so the fields show whichever record is selected now, or
    // none.
    showSelected();
}

void SiteManagerController::refreshMainSiteList() {
    emit siteChanged(this);
}
