#pragma once

#include "comparison/ComparisonPipeline.h"
#include "documents/VideoSequenceData.h"
#include "report/ComparisonPicture.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// Draws the comparison picture of a shown result on a thread of its own: the method compares
// the pair again keeping what its picture needs (the classic distance matrix is not kept for
// the window's own comparison, as it can run to gigabytes), then draws it. A newer request or
// the maker's end stops a drawing under way.
class ComparisonPictureMaker : public QObject {
    Q_OBJECT

public:
    // What the picture view needs to map its cells back to frames.
    struct Picture {
        QImage image;
        tessaly::PictureScale scale;
        std::vector<int> refFrames;
        std::vector<int> queryFrames;
    };

    explicit ComparisonPictureMaker(QObject* parent = nullptr);
    ~ComparisonPictureMaker() override;

    void make(cv::Ptr<tessaly::VideoSequenceData> reference, cv::Ptr<tessaly::VideoSequenceData> query,
              tessaly::ComparisonSettings settings);
    void cancel();
    bool isBusy() const { return running != nullptr; }

    // The picture a request gave; empty before the first.
    const Picture& picture() const { return made; }

    // Draws synchronously (the thread's work).
    static Picture draw(const tessaly::VideoSequenceData& reference, const tessaly::VideoSequenceData& query,
                        const tessaly::ComparisonResult& result, tessaly::ComparisonMethod method);

signals:
    void pictureMade();
    void pictureFailed(const QString& message);

private:
    struct Job;
    void onJobEnded(const std::shared_ptr<Job>& job);

    QThread* running = nullptr;
    std::shared_ptr<Job> current;
    Picture made;
};
