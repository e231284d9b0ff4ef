/*
 * Builds the Firebase options from build-time macros and parses the AI service address into a
 * QUrl.
 */
#include "config/firebase_options.h"

#include "build_settings.h"

FirebaseOptions FirebaseOptions::currentPlatform() {
    return {QStringLiteral(BRELO_FIREBASE_API_KEY), QStringLiteral(BRELO_FIREBASE_PROJECT_ID),
            QUrl(QStringLiteral(BRELO_GEMINI_URL))};
}
