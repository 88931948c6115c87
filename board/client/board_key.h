// The player's board key: an Ed25519 key pair kept in one file of the data
// folder (mode 0600, written whole and replaced at once), made at first
// use; submissions are signed with it. Its secret half never leaves this
// file but to a file the player names to move it.
#pragma once
#include <string>

struct BoardKeyPair {
    unsigned char publicKey[32];
    unsigned char secretKey[64];
};

std::string boardKeyPath(const std::string& dataFolder);
// Reads the key, or makes one when there is none. False with `problem`.
bool loadOrMakeBoardKey(const std::string& dataFolder, BoardKeyPair& key, std::string& problem);
// The detached signature of `message`, and the public key, in base64.
std::string signBase64(const BoardKeyPair& key, const std::string& message);
std::string publicKeyBase64(const BoardKeyPair& key);
std::string toBase64(const std::string& bytes);
// SHA-256 of the bytes, in hex: a run's digest (a browser's WebCrypto makes
// the same).
std::string digestHex(const std::string& bytes);

// The player's key, written to or read from a file of the player's choosing
// to move it to another machine. False with `problem` when that cannot be done.
bool exportBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem);
bool importBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem);
