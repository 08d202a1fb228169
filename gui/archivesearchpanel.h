#pragma once

#include <QDialog>

#include <functional>

namespace tessaly {
struct ArchiveHit;
}

class ArchiveSearchModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class VideoSelector;

// A window beside the main one that searches an archive with the query video on screen and
// lists the archived videos that share footage with it, best first. Choosing one hands its file
// on (hitChosen); the model does the work, this only shows it.
class ArchiveSearchPanel : public QDialog {
    Q_OBJECT
public:
    // `querySelector` gives the query (its current video); `sensitivity` the value the window's
    // comparisons run at, so that a hit's segments are what the comparison of the pair shows.
    ArchiveSearchPanel(VideoSelector* querySelector, std::function<double()> sensitivity, QWidget* parent = nullptr);
    ~ArchiveSearchPanel() override;

    ArchiveSearchModel* model() const { return searchModel; }

    // Asks for an archive folder and opens it.
    void chooseArchive();
    // Opens the folder as an archive and shows the panel; searches at once when a query video
    // is on screen.
    bool openArchive(const QString& folder);
    // Searches the open archive with the query on screen.
    void startSearch();
    // Hands on the reference of the hit in row `row`, or says why it cannot.
    void chooseHit(int row);

signals:
    // The reference file of the hit a person chose, which exists.
    void hitChosen(const QString& referencePath);

private:
    void buildLayout();
    void showQuery();
    void showHits();
    QString nameOf(const tessaly::ArchiveHit& hit) const;
    void showMessage(const QString& text, bool trouble);
    void updateButtons();

    ArchiveSearchModel* searchModel;
    VideoSelector* querySelector;
    std::function<double()> sensitivity;

    QLabel* labelArchive;
    QLabel* labelQuery;
    QPushButton* buttonOpen;
    QPushButton* buttonSearch;
    QPushButton* buttonCancel;
    QProgressBar* progressBar;
    QLabel* labelProgress;
    QLabel* labelStatus;
    QTreeWidget* listHits;
    QLabel* labelProblems;
    QPushButton* buttonShow;
};
