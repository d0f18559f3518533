/*
 * Turns passwords into self-contained Argon2id texts, checks passwords against them, and makes and
 * digests random session tokens. hash and verify both encode the password as UTF-8, since another
 * encoding on either side would break the match. The chosen strength is one process-wide atomic
 * that affects new hashes only; verify takes the cost from the stored text.
 */
#include "features/authentication/data/security/password_hasher.h"

#include <sodium.h>

#include <atomic>
#include <stdexcept>

namespace tarnovella {

namespace {

std::atomic<PasswordHasher::Strength> currentStrength{PasswordHasher::Strength::Moderate};

void ensureSodium() {
  // The static runs sodium_init once, even when several threads arrive together; it returns 1 when
  // already initialised, so only a negative value is a failure.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

void PasswordHasher::setStrength(Strength strength) { currentStrength = strength; }
PasswordHasher::Strength PasswordHasher::strength() { return currentStrength; }

QString PasswordHasher::hash(const QString& password) {
  ensureSodium();
  const QByteArray utf8 = password.toUtf8();
  const bool moderate = currentStrength == Strength::Moderate;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                        moderate ? crypto_pwhash_OPSLIMIT_MODERATE : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        moderate ? crypto_pwhash_MEMLIMIT_MODERATE : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString& password, const QString& stored) {
  ensureSodium();
  const QByteArray encoded = stored.toLatin1();
  // Leaves room for the closing zero: with a 128-byte buffer, 127 characters pass and 128 are
  // refused.
  if (encoded.isEmpty() || encoded.size() >= crypto_pwhash_STRBYTES) return false;
  char buffer[crypto_pwhash_STRBYTES] = {};
  std::copy(encoded.begin(), encoded.end(), buffer);
  const QByteArray utf8 = password.toUtf8();
  return crypto_pwhash_str_verify(buffer, utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
}

namespace session_token {

QString generate() {
  ensureSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
  // The raw bytes are wiped only after the hex text has been made from them.
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

QString digest(const QString& token) {
  ensureSodium();
  const QByteArray utf8 = token.toUtf8();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(utf8.constData()),
                     static_cast<unsigned long long>(utf8.size()));
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

}  // namespace session_token

}  // namespace tarnovella
