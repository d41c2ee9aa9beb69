/*
 * ssh_key.cpp - the host key's file: written whole under a temporary name,
 * synced and renamed, so a crash never leaves half a key behind.
 */
#include "transport/ssh_key.h"

#include "base/ownership.h"

#include "atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char SSH_KEY_FILE[] = "ssh_host_ed25519_key";

/* A key file is a few hundred bytes; anything far larger is not one. */
constexpr size_t KEY_FILE_MAX = 16 * 1024;

/* The whole file at path into text: a file of this user's that nobody
 * else may read, never a symbolic link. Returns 0, or -1 with errno set
 * (and why, for a file that is there and not the user's alone). */
static int read_key_file(const std::string &path, std::string *text, std::string *why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    if (owned_file_check(fd, path, FILE_SECRET, why) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() <= KEY_FILE_MAX)
        text->append(buf, static_cast<size_t>(n));
    int err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        return -1;
    }
    if (text->size() > KEY_FILE_MAX) {
        errno = EFBIG;
        return -1;
    }
    return 0;
}

/* Make a new key and store it at path. Returns it, or null with why set. */
static ssh_key make_key(const std::string &path, std::string *why)
{
    ssh_key key = nullptr;
    char *b64 = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &b64) != SSH_OK) {
        ssh_key_free(key);
        *why = "cannot make an SSH host key";
        return nullptr;
    }
    std::string text(b64);
    ssh_string_free_char(b64);
    /* A key that has appeared meanwhile (another vantord of the same state
     * directory made it) is never replaced. */
    if (atomic_write_text(AT_FDCWD, path.c_str(), 0600, ATOMIC_NO_REPLACE, text.data(), text.size()) != 0) {
        *why = "cannot write the SSH host key " + path + ": " + strerror(errno);
        ssh_key_free(key);
        return nullptr;
    }
    return key;
}

/* The key in text, read from path. Returns it, or null with why set. */
static ssh_key import_key(const std::string &path, const std::string &text, std::string *why)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        !ssh_key_is_private(key) || ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
        ssh_key_free(key);
        *why = "the SSH host key " + path + " is damaged: it is not an Ed25519 private key (it is left as it " +
               "is; move it away to have a new key made)";
        return nullptr;
    }
    return key;
}

/* Why the key file at path cannot be read, errno being set. */
/* Why the key file at path could not be read, wrong when it is there and
 * not the user's alone. */
static std::string unreadable(const std::string &path, const std::string &wrong)
{
    if (!wrong.empty())
        return "cannot read the SSH host key: " + wrong + " (it is left as it is)";
    return "cannot read the SSH host key " + path + ": " +
           (errno == ELOOP ? std::string("it is a symbolic link") : std::string(strerror(errno))) +
           " (it is left as it is)";
}

ssh_key ssh_key_load(const std::string &dir, std::string *why)
{
    std::string path = dir + "/" + SSH_KEY_FILE;
    std::string text, wrong;
    if (read_key_file(path, &text, &wrong) != 0) {
        if (errno == ENOENT)
            return make_key(path, why);
        *why = unreadable(path, wrong);
        return nullptr;
    }
    return import_key(path, text, why);
}

ssh_key ssh_key_read(const std::string &dir, std::string *why)
{
    std::string path = dir + "/" + SSH_KEY_FILE;
    std::string text, wrong;
    if (read_key_file(path, &text, &wrong) != 0) {
        *why = errno == ENOENT ? "there is no SSH host key in " + dir + " yet: a start with --ssh makes one"
                               : unreadable(path, wrong);
        return nullptr;
    }
    return import_key(path, text, why);
}

std::string ssh_key_fingerprint(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0)
        return "";
    char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    if (fp == nullptr)
        return "";
    std::string out = fp;
    ssh_string_free_char(fp);
    return out;
}

std::string ssh_key_line(ssh_key key)
{
    /* Bits, fingerprint, the comment (ours is empty) and the type. */
    return "256 " + ssh_key_fingerprint(key) + "  (ED25519)";
}
