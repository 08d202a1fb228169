#pragma once

#include <QString>

#include <string>

// The reason a file did not load, as the window tells it: the cause in Czech where the core
// names one (no such file, not a video, unsupported codec, damaged data). A video that fails to
// open without a named cause is looked at again at `path` to find it. Any other failure keeps
// the core's own sentence, which names the document or the value at fault.
QString loadFailureText(const std::string& coreMessage, const QString& path = QString());
