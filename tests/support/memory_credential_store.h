// A credential store in memory, with a switch that makes it unavailable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/sitelist/credential_store.h"

// Keeps passwords in a map that a test can fill or inspect directly; each operation first counts
// its call, then, while the switch is off, returns Unavailable with the entries and the caller's
// output untouched.
class MemoryCredentialStore : public CredentialStore {
  public:
    bool available = true;
    std::map<CredentialKey, std::string> entries;
    int calls = 0;

    Result store(const CredentialKey& key, const std::string& password) override {
        ++calls;
        if (!available) return Result::Unavailable;
        entries[key] = password;
        return Result::Ok;
    }
    Result lookup(const CredentialKey& key, std::string* password) override {
        ++calls;
        if (!available) return Result::Unavailable;
        auto it = entries.find(key);
        // A miss leaves the caller's string as it was.
        if (it == entries.end()) return Result::NotFound;
        *password = it->second;
        return Result::Ok;
    }
    Result remove(const CredentialKey& key) override {
        ++calls;
        if (!available) return Result::Unavailable;
        // Erasing an absent key does nothing, so remove still gives Ok where lookup would give
        // NotFound.
        entries.erase(key);
        return Result::Ok;
    }
    Result keys(std::vector<CredentialKey>* out) override {
        ++calls;
        if (!available) return Result::Unavailable;
        out->clear();
        for (const auto& [key, password] : entries) out->push_back(key);
        return Result::Ok;
    }
};
