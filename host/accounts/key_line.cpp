/*
 * key_line.cpp - reading a key line. libssh parses the key; the line is
 * taken only when libssh writes the same key back in the same base64, so
 * nothing of the text is left unread (trailing bytes, a blob of another
 * type than the line names).
 */
#include "accounts/key_line.h"

#include "terminal/utf8.h"
#include "transport/ssh_key.h"
#include "transport/ssh_relay.h"

#include <cstdint>
#include <cstdio>
#include <libssh/libssh.h>

/* A key type taken, the name ssh-keygen -l shows for it, and its bits
 * (0: counted from the key). */
struct key_kind {
    const char *type;
    const char *label;
    int bits;
};
static const key_kind TAKEN[] = {
    {"ssh-ed25519", "ED25519", 256},        {"ecdsa-sha2-nistp256", "ECDSA", 256},
    {"ecdsa-sha2-nistp384", "ECDSA", 384},  {"ecdsa-sha2-nistp521", "ECDSA", 521},
    {"ssh-rsa", "RSA", 0},
};
/* Types of keys that are not taken, known so that a line of one is told
 * so (and not taken for options). */
static const char *const REFUSED[] = {"ssh-dss", "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"};
static const char CERT_SUFFIX[] = "-cert-v01@openssh.com";

static const key_kind *kind_of(const std::string &type)
{
    for (const key_kind &k : TAKEN)
        if (type == k.type)
            return &k;
    return nullptr;
}

/* Nonzero for a word that names a key type, taken or not. */
static int names_a_type(const std::string &word)
{
    if (kind_of(word) != nullptr)
        return 1;
    for (const char *r : REFUSED)
        if (word == r)
            return 1;
    size_t n = sizeof CERT_SUFFIX - 1;
    return word.size() > n && word.compare(word.size() - n, n, CERT_SUFFIX) == 0;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

/* The word of text at *at, moving *at past it and the blanks after it. */
static std::string next_word(const std::string &text, size_t *at)
{
    size_t start = *at;
    while (*at < text.size() && !is_blank(text[*at]))
        ++*at;
    std::string word = text.substr(start, *at - start);
    while (*at < text.size() && is_blank(text[*at]))
        ++*at;
    return word;
}

static int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    return c == '/' ? 63 : -1;
}

int base64_decode(const std::string &text, std::string *out)
{
    if (text.size() % 4 != 0)
        return -1;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        int pad = 0;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; j++) {
            char c = text[i + j];
            int s = sextet(c);
            /* Padding: one or two at the very end, and nothing after it. */
            if (c == '=' && i + 4 == text.size() && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                pad++;
                s = 0;
            } else if (s < 0 || pad > 0) {
                return -1;
            }
            v = v << 6 | static_cast<uint32_t>(s);
        }
        char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        out->append(bytes, static_cast<size_t>(3 - pad));
    }
    return 0;
}

/* The SSH string of blob at *at into out, moving *at past it. Returns 0, or
 * -1 when the blob ends first. */
static int take_string(const std::string &blob, size_t *at, std::string *out)
{
    if (blob.size() - *at < 4)
        return -1;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(blob.data() + *at);
    size_t len = static_cast<size_t>(u[0]) << 24 | static_cast<size_t>(u[1]) << 16 | u[2] << 8 | u[3];
    *at += 4;
    if (blob.size() - *at < len)
        return -1;
    *out = blob.substr(*at, len);
    *at += len;
    return 0;
}

/* The bits of an RSA key's modulus, or 0 when the blob has none. */
static int rsa_bits(const std::string &blob)
{
    size_t at = 0;
    std::string type, e, n;
    if (take_string(blob, &at, &type) != 0 || take_string(blob, &at, &e) != 0 || take_string(blob, &at, &n) != 0)
        return 0;
    size_t first = n.find_first_not_of('\0');
    if (first == std::string::npos)
        return 0;
    int bits = static_cast<int>((n.size() - first - 1) * 8);
    for (unsigned top = static_cast<unsigned char>(n[first]); top != 0; top >>= 1)
        bits++;
    return bits;
}

/* What libssh makes of the base64 as a key of the type: its own base64 of
 * the key and its fingerprint. Returns 0, or -1 when it is not such a key. */
static int libssh_reads(const std::string &type, const std::string &b64, std::string *again, std::string *fp)
{
    ssh_key key = nullptr;
    char *out = nullptr;
    int rc = -1;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &key) == SSH_OK &&
        ssh_pki_export_pubkey_base64(key, &out) == SSH_OK) {
        *again = out;
        *fp = ssh_key_fingerprint(key);
        rc = fp->empty() ? -1 : 0;
    }
    ssh_string_free_char(out);
    ssh_key_free(key);
    return rc;
}

static std::string printed(const char *fmt, long a, long b) __attribute__((format(printf, 1, 0)));
/* A message with numbers in it. */
static std::string printed(const char *fmt, long a, long b)
{
    char text[160];
    snprintf(text, sizeof text, fmt, a, b);
    return text;
}

std::string key_parse(const std::string &line, public_key *k)
{
    if (line.size() > KEY_LINE_MAX)
        return printed("That line is longer than %ld KiB, which no key line is.", KEY_LINE_MAX / 1024, 0);
    for (char c : line)
        if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == '\x7f')
            return "That line holds a control character.";
    if (!utf8_valid(line))
        return "That line is not valid UTF-8.";
    size_t at = 0;
    while (at < line.size() && is_blank(line[at]))
        at++;
    std::string type = next_word(line, &at);
    const key_kind *kind = kind_of(type);
    if (kind == nullptr && !names_a_type(type)) {
        for (size_t more = at; more < line.size();)
            if (names_a_type(next_word(line, &more)))
                return "Options before the key's type are not taken here: paste the line from its type on.";
        return "That is not a key line: one begins with the key's type, such as ssh-ed25519.";
    }
    if (kind == nullptr)
        return printed("Keys of that type are not taken: use Ed25519, ECDSA, or RSA of %ld bits or more.",
                       RSA_BITS_MIN, 0);
    public_key key;
    key.type = type;
    key.base64 = next_word(line, &at);
    if (key.base64.empty())
        return "The line has no key after its type.";
    /* A key is offered at the login through the SSH relay, which carries
     * no more. */
    if (key.base64.size() > RELAY_KEY_MAX)
        return printed("That key is too large: its text is longer than %ld bytes.", RELAY_KEY_MAX, 0);
    size_t in = 0;
    std::string inner, again;
    if (base64_decode(key.base64, &key.blob) != 0)
        return "The key's base64 text is damaged.";
    if (take_string(key.blob, &in, &inner) != 0 || inner != type)
        return "The key is not of the type the line names.";
    if (libssh_reads(type, key.base64, &again, &key.fingerprint) != 0 || again != key.base64)
        return "The key is damaged.";
    key.bits = kind->bits != 0 ? kind->bits : rsa_bits(key.blob);
    if (kind->bits == 0 && key.bits < RSA_BITS_MIN)
        return printed("An RSA key needs %ld bits or more; this one has %ld.", RSA_BITS_MIN, key.bits);
    size_t end = line.size();
    while (end > at && is_blank(line[end - 1]))
        end--;
    key.comment = line.substr(at, end - at);
    *k = key;
    return "";
}

std::string key_line(const public_key &k)
{
    return k.type + ' ' + k.base64 + (k.comment.empty() ? "" : ' ' + k.comment);
}

std::string key_listing(const public_key &k)
{
    const key_kind *kind = kind_of(k.type);
    return std::to_string(k.bits) + ' ' + k.fingerprint + ' ' + (k.comment.empty() ? "no comment" : k.comment) +
           " (" + (kind != nullptr ? kind->label : "?") + ')';
}
