/*
 * ComparisonPictureMaker runs one comparison at a time on a worker QThread and draws its picture
 * there. make cancels any running job and starts a new shared Job; the thread writes either a
 * picture or an error into it. When the thread finishes, onJobEnded runs on the maker's thread,
 * stores the picture in made and emits a signal, unless the job has been replaced. The shared_ptr
 * keeps each Job alive for both the worker lambda and the finished lambda.
 */
#include "comparisonpicturemaker.h"

#include "methods/MatchingMethod.h"
#include "util/ExceptionMessage.h"

#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>

// stop is polled by compareSequences through a pointer. Picture and error are written only by the
// worker and read only after the thread has finished.
struct ComparisonPictureMaker::Job {
    cv::Ptr<tessaly::VideoSequenceData> reference;
    cv::Ptr<tessaly::VideoSequenceData> query;
    tessaly::ComparisonSettings settings;
    std::atomic<bool> stop{false};
    Picture picture;
    QString error;
};

ComparisonPictureMaker::ComparisonPictureMaker(QObject* parent) : QObject(parent) {}

ComparisonPictureMaker::~ComparisonPictureMaker() { cancel(); }

namespace {

std::vector<int> framesOf(const tessaly::VideoSequenceData& data) {
    std::vector<int> frames;
    for (const auto& keyFrame : data.getKeyFrames()) frames.push_back(keyFrame->getFrameNumber());
    return frames;
}

QImage imageOf(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // copy() detaches the image from rgb's buffer, which is freed when the function returns.
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888).copy();
}

}  // namespace

ComparisonPictureMaker::Picture ComparisonPictureMaker::draw(const tessaly::VideoSequenceData& reference,
                                                             const tessaly::VideoSequenceData& query,
                                                             const tessaly::ComparisonResult& result,
                                                             tessaly::ComparisonMethod method) {
    Picture picture;
    picture.image = imageOf(method.method().drawPicture(reference, query, result));
    picture.refFrames = framesOf(reference);
    picture.queryFrames = framesOf(query);
    // The scale depends on the longer of the two key-frame lists.
    picture.scale = tessaly::pictureScaleFor(
        static_cast<int>(std::max(picture.refFrames.size(), picture.queryFrames.size())));
    return picture;
}

void ComparisonPictureMaker::make(cv::Ptr<tessaly::VideoSequenceData> reference,
                                  cv::Ptr<tessaly::VideoSequenceData> query, tessaly::ComparisonSettings settings) {
    cancel();
    auto job = std::make_shared<Job>();
    job->reference = std::move(reference);
    job->query = std::move(query);
    job->settings = settings;
    // The caller's keepMatrix is overridden for every picture job.
    job->settings.keepMatrix = true;
    current = job;
    running = QThread::create([job] {
        try {
            const tessaly::ComparisonResult result =
                tessaly::compareSequences(job->reference, job->query, job->settings, &job->stop);
            job->picture = draw(*job->reference, *job->query, result, job->settings.method);
        } catch (...) {
            // Any exception becomes the job's error text, so nothing escapes the worker thread.
            job->error = QString::fromStdString(tessaly::currentExceptionMessage("drawing the comparison picture"));
        }
    });
    // With this as context the lambda runs on the maker's thread, and it is disconnected once the
    // maker is destroyed.
    connect(running, &QThread::finished, this, [this, job] { onJobEnded(job); });
    running->start();
}

void ComparisonPictureMaker::cancel() {
    if (!running) return;
    // cancel blocks until the worker returns, which is as soon as compareSequences next checks
    // stop. The thread is deleted here, so its finished lambda finds the job no longer current.
    current->stop = true;
    running->wait();
    delete running;
    running = nullptr;
    current.reset();
}

void ComparisonPictureMaker::onJobEnded(const std::shared_ptr<Job>& job) {
    // A job stopped by cancel() has been waited for and forgotten already.
    if (job != current) return;
    // The wait ensures the thread has fully returned, and deleteLater avoids deleting it inside a
    // slot of its own finished signal.
    running->wait();
    running->deleteLater();
    running = nullptr;
    current.reset();
    if (!job->error.isEmpty()) {
        emit pictureFailed(job->error);
        return;
    }
    made = std::move(job->picture);
    emit pictureMade();
}
