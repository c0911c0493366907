// The site editor window. Its list is its own (adding and removing change it only until
// applied), but the records in it are the document's own, so field edits show at once.
// Main thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "app/record/site_info.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SiteTableModel;

class SiteManagerController : public QWidget {
    Q_OBJECT
  public:
    // The models the editor offers, in order.
    static const QStringList& modelNames();

    explicit SiteManagerController(const std::vector<SiteInfoPtr>& sites,
                                   QWidget* parent = nullptr);

    const std::vector<SiteInfoPtr>& siteArray() const;
    void setSiteArray(std::vector<SiteInfoPtr> sites);

    // The row whose record the detail fields show; -1 for none.
    int selectedRow() const;
    void selectRow(int row);

    QTableView* listView() const { return listView_; }
    QComboBox* modelCombo() const { return modelCombo_; }
    QLineEdit* field(const char* key) const;
    // Why the last edit was refused; empty after an edit that was taken.
    QLabel* message() const { return message_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* applyButton() const { return applyButton_; }

  public slots:
    void addSite();
    void removeSite();
    void refreshMainSiteList();

  signals:
    // Applying the editor: the receiver replaces its list with siteArray() and saves it.
    void siteChanged(SiteManagerController* editor);

  private:
    SiteInfoPtr selected() const;
    void showSelected();
    void commit(QLineEdit* edit, const char* key);
    void fitColumns();

    SiteTableModel* table_;
    QTableView* listView_;
    QComboBox* modelCombo_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* applyButton_;
    QLabel* message_;
    std::vector<std::pair<const char*, QLineEdit*>> fields_;
};
