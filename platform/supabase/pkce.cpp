/*
 * Makes the PKCE pair: a random hex verifier and its SHA-256 challenge in unpadded base64url.
 */
#include "platform/supabase/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>

namespace supabase::pkce {

QString generateVerifier() {
    // The system generator draws from the operating system's cryptographic source.
    std::array<quint32, 14> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    // Fourteen 32-bit words make 56 bytes, and hex doubles them to 112 ASCII characters, so the
    // Latin-1 conversion loses nothing.
    const QByteArray random(reinterpret_cast<const char*>(words.data()),
                            static_cast<qsizetype>(sizeof(words)));
    return QString::fromLatin1(random.toHex());
}

QString challengeS256(const QString& verifier) {
    // For the hex verifier the UTF-8 bytes equal its ASCII bytes, so the hash covers exactly the
    // text that was sent.
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace supabase::pkce
