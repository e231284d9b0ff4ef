#pragma once

#include <QString>
#include <QUrl>

// The Firebase project the desktop program uses for the Gemini model, fixed when the
// application library is built.
struct FirebaseOptions {
    QString apiKey;
    QString projectId;
    // Where Firebase AI Logic's generate-content requests go.
    QUrl aiServiceUrl;

    [[nodiscard]] static FirebaseOptions currentPlatform();
};
