#pragma once
// Secret values of the configuration at rest, and the private files and folders that hold them.

#include <string>

#include "core/StringW.h"

namespace Config {

// The reversible keyless scrambling that secure values travel in between the manager and the
// data adaptors (their stored formats expect it). It hides nothing from an attacker; at rest the
// configuration's own files use CSecretBox instead.
void ScrambleString(Utils::CStringW& value);
void UnscrambleString(Utils::CStringW& value);

// Creates the folder and any missing parents with mode 0700; true when it exists as a folder.
bool EnsurePrivateFolder(const std::string& path);
// Writes the bytes to a new file beside the target, syncs it and renames it over the target, so
// a reader sees the old file or the whole new one, never a part. Mode 0600.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
// Called by WriteFileAtomically when half of the bytes are written; lets a test stop a writer there.
void SetMidWriteHook(void (*hook)());
// Removes the temporary files that WriteFileAtomically left beside path when its writer died
// (those of processes no longer running).
void RemoveAbandonedTemporaries(const std::string& path);
// Whether path is a regular file of more than maxBytes.
bool IsFileLargerThan(const std::string& path, size_t maxBytes);
// Reads a regular file of at most maxBytes that is not a symbolic link; false otherwise.
bool ReadPrivateFile(const std::string& path, std::string& bytes, size_t maxBytes);

// AES-256-GCM under a per-installation key kept in a file of mode 0600, made on first use.
class CSecretBox {
public:
    explicit CSecretBox(std::string keyFile);

    // base64(nonce | ciphertext | tag); the label (the parameter name) is bound as associated data.
    bool Seal(const Utils::CStringW& plain, const Utils::CStringW& label, Utils::CStringW& sealed);
    // False when the text was not sealed under this key and label, or was altered.
    bool Open(const Utils::CStringW& sealed, const Utils::CStringW& label, Utils::CStringW& plain);

    const std::string& GetKeyFile() const { return m_sKeyFile; }

private:
    bool LoadKey(bool create);

    std::string m_sKeyFile;
    unsigned char m_Key[32];
    bool m_bHaveKey = false;
};

} // namespace Config
