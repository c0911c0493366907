/*
 * Keeps each site password as one Secret Service item, found by address, port and user. Every
 * operation builds the libsecret schema afresh from schemaName_, makes one blocking call with
 * those three attributes, or with none when listing, and turns a GError into Result::Unavailable.
 * The schema name is the only state held here, so the operations may come in any order.
 */
#include "app/sitelist/secret_credential_store.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kAddress[] = "address";
constexpr char kPort[] = "port";
constexpr char kUser[] = "user";

// The schema borrows the characters of `name` and must not outlive that string. Zeroing the struct
// leaves a null name after the third attribute, which ends the list for libsecret.
SecretSchema schema_of(const std::string& name) {
    SecretSchema schema{};
    schema.name = name.c_str();
    // With this flag the schema name takes part in matching, which confines keys() to items of
    // this schema although it passes no attributes.
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {kAddress, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {kPort, SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    schema.attributes[2] = {kUser, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// The attribute is 32-bit; the file keeps the same low 32 bits of the port.
int port_attribute(int64_t port) {
    // Port 4294967376 (2^32 + 80) becomes 80. libsecret reads an integer attribute from the
    // variable arguments as an int, so a 64-bit value must not be passed there.
    return static_cast<int>(static_cast<int32_t>(port));
}

// The error text says nothing secret, but callers only need to know it failed.
bool failed(GError* error) {
    if (!error) return false;
    g_error_free(error);
    return true;
}

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::string schemaName)
    : schemaName_(std::move(schemaName)) {}

CredentialStore::Result SecretCredentialStore::store(const CredentialKey& key,
                                                     const std::string& password) {
    const SecretSchema schema = schema_of(schemaName_);
    const std::string label =
        "Recorder site " + key.address + ":" + std::to_string(key.port) + " (" + key.user + ")";
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        &schema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
        kAddress, key.address.c_str(), kPort, port_attribute(key.port), kUser, key.user.c_str(),
        nullptr);
    if (failed(error) || !ok) return Result::Unavailable;
    return Result::Ok;
}

CredentialStore::Result SecretCredentialStore::lookup(const CredentialKey& key,
                                                      std::string* password) {
    const SecretSchema schema = schema_of(schemaName_);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(&schema, nullptr, &error, kAddress, key.address.c_str(), kPort,
                                    port_attribute(key.port), kUser, key.user.c_str(), nullptr);
    if (failed(error)) return Result::Unavailable;
    // Null without an error means that no item matched; *password is then left as it was.
    if (!found) return Result::NotFound;
    *password = found;
    secret_password_free(found);
    return Result::Ok;
}

CredentialStore::Result SecretCredentialStore::remove(const CredentialKey& key) {
    const SecretSchema schema = schema_of(schemaName_);
    GError* error = nullptr;
    // The returned flag is ignored: false without an error means nothing matched, so removing an
    // absent key is Ok.
    secret_password_clear_sync(&schema, nullptr, &error, kAddress, key.address.c_str(), kPort,
                               port_attribute(key.port), kUser, key.user.c_str(), nullptr);
    return failed(error) ? Result::Unavailable : Result::Ok;
}

CredentialStore::Result SecretCredentialStore::keys(std::vector<CredentialKey>* out) {
    const SecretSchema schema = schema_of(schemaName_);
    GError* error = nullptr;
    GList* items =
        secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, nullptr);
    if (failed(error)) return Result::Unavailable;
    out->clear();
    for (GList* l = items; l; l = l->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        const auto* address = static_cast<const char*>(g_hash_table_lookup(attributes, kAddress));
        const auto* port = static_cast<const char*>(g_hash_table_lookup(attributes, kPort));
        const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, kUser));
        // Integer attributes come back as decimal text. An item lacking one of the three cannot
        // form a key and is skipped.
        if (address && port && user)
            out->push_back({address, std::strtoll(port, nullptr, 10), user});
        // Released only after the push, because address, port and user point into this table.
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return Result::Ok;
}
