/*
 * Opens keys of a settings database and reads, writes, lists and deletes what is under them.
 * Create resolves a path to a key id once, and the member calls then work with that id on the
 * connection Create obtained for its thread. Failures in them go to the object's error handler, so
 * without a handler only the return value tells; ReadTree and Transaction need no Registry object
 * and give back an error text instead. A missing value is no failure when read, but it is one when
 * deleted.
 */
#include "kernel/Registry.h"

#include <set>
#include <string_view>

#include "RegistryStore.h"

namespace {

constexpr const char* kClassName = "Registry";

// The phrases are worded to fit Lookup's message, as in "is an integer, not a bool".
const char* TypeName(int type)
{
    switch (type) {
    case registry::kTypeString:
        return "a string";
    case registry::kTypeInt:
        return "an integer";
    case registry::kTypeBool:
        return "a bool";
    default:
        return "of an unknown type";
    }
}

}  // namespace

struct Registry::Impl {
    // Shared ownership keeps the database alive as long as this object. It must stay declared
    // before db, which is a reference into it and is bound from it in the constructor.
    std::shared_ptr<registry::Database> connection;
    registry::Database& db;
    explicit Impl(std::shared_ptr<registry::Database> c) : connection(std::move(c)), db(*connection) {}
    registry::KeyId key = registry::kNoKey;
    std::string path;
    // Every string handed out, kept until the object ends; equal strings
    // share one entry, so rereading a value does not grow the set.
    std::set<std::string> strings;
};

Registry::Registry() : Object(kClassName) {}

// Defined here because the owned Impl is a complete type only in this source.
Registry::~Registry() = default;

void Registry::SetDatabasePath(const std::string& path)
{
    registry::SetDatabasePath(path);
}

std::string Registry::GetDatabasePath()
{
    return registry::DatabasePath();
}

void Registry::SetThreadCancel(const std::atomic<bool>* cancel)
{
    registry::SetThreadCancel(cancel);
}

// Returns null on failure; otherwise the caller owns the object. A missing key is created only in
// READ_WRITE mode, and is reported as not found in other modes.
Registry* Registry::Create(const char* const key, ARegistry::Modus modus, Error_Handler* handler)
{
    std::unique_ptr<Registry, void (*)(Registry*)> reg(new Registry(), [](Registry* r) { Object::Destruct(r); });
    // Set before anything can fail, so that each error below reaches the handler. Until m_pImpl is
    // made, GetKey must not be called, which is why these messages use the key argument.
    reg->Set_Error_Handler(handler);
    if (key == nullptr) {
        reg->ReportError(ERROR_ARGUMENT, "no key given");
        return nullptr;
    }
    std::string error;
    std::shared_ptr<registry::Database> db = registry::ThreadDatabase(error);
    if (!db) {
        reg->ReportError(ERROR_FILE, "%s", error.c_str());
        return nullptr;
    }
    reg->m_pImpl = std::make_unique<Impl>(db);
    Impl& impl = *reg->m_pImpl;
    const std::vector<std::string> elements = registry::SplitKeyPath(key);
    // Most opens find the key; only a missing one needs the write lock.
    if (!registry::FindKey(impl.db, elements, impl.key, &impl.path)) {
        reg->ReportError(ERROR_STORAGE, "cannot look up key \"%s\": %s", key, impl.db.LastError().c_str());
        registry::ForgetThreadDatabase(db);
        return nullptr;
    }
    // FindKey succeeds with kNoKey when the key does not exist, which keeps "missing" apart from a
    // storage failure.
    if (impl.key == registry::kNoKey) {
        if (modus != ARegistry::READ_WRITE) {
            reg->ReportError(ERROR_NOT_FOUND, "no key \"%s\"", key);
            return nullptr;
        }
        // The lookup above ran before this lock was held, so its answer may be out of date by now.
        // The path is read back before Commit, and a failure at any step returns without
        // committing.
        registry::Transaction create(impl.db, registry::Transaction::WRITE);
        if (!create.IsActive() || !registry::EnsureKey(impl.db, elements, impl.key) ||
            !registry::KeyPath(impl.db, impl.key, impl.path) || !create.Commit()) {
            reg->ReportError(ERROR_STORAGE, "cannot create key \"%s\": %s", key, impl.db.LastError().c_str());
            return nullptr;
        }
    }
    return reg.release();
}

// The transaction is declared after db so that it is destroyed first, while the database it refers
// to still exists.
struct Registry::Transaction::State {
    std::shared_ptr<registry::Database> db;
    std::unique_ptr<registry::Transaction> transaction;
    std::string error;
};

// A failure does not throw: the object is then inactive, and Error says why. Callers must check
// IsActive before relying on the transaction.
Registry::Transaction::Transaction(Kind kind) : m_pState(std::make_unique<State>())
{
    m_pState->db = registry::ThreadDatabase(m_pState->error);
    if (!m_pState->db) {
        return;
    }
    m_pState->transaction = std::make_unique<registry::Transaction>(
        *m_pState->db, kind == WRITE ? registry::Transaction::WRITE : registry::Transaction::READ);
    if (!m_pState->transaction->IsActive()) {
        // The text is put together and the transaction ended before the database is given up.
        m_pState->error = "cannot begin a transaction of the settings file: " + m_pState->db->LastError();
        m_pState->transaction.reset();
        registry::ForgetThreadDatabase(m_pState->db);
    }
}

Registry::Transaction::~Transaction() = default;

bool Registry::Transaction::IsActive() const
{
    return m_pState->transaction && m_pState->transaction->IsActive();
}

// On an inactive transaction this returns false and leaves the earlier error text as it was.
bool Registry::Transaction::Commit()
{
    if (!IsActive()) {
        return false;
    }
    if (!m_pState->transaction->Commit()) {
        m_pState->error = "cannot commit to the settings file: " + m_pState->db->LastError();
        return false;
    }
    return true;
}

const std::string& Registry::Transaction::Error() const
{
    return m_pState->error;
}

void Registry::ReleaseThreadMemory() { registry::ReleaseThreadDatabases(); }

// A key that does not exist gives true and an empty list; false means a null key or a storage
// failure. The list is cleared first, so old entries do not survive a failed call.
bool Registry::ReadTree(const char* const key, std::vector<TreeKey>& keys, std::string& error)
{
    keys.clear();
    if (key == nullptr) {
        error = "no key given";
        return false;
    }
    std::shared_ptr<registry::Database> db = registry::ThreadDatabase(error);
    if (!db) {
        return false;
    }
    // One read transaction spans the lookup and the reading of the tree, so that both see the same
    // state of the file.
    registry::Transaction snapshot(*db, registry::Transaction::READ);
    registry::KeyId top = registry::kNoKey;
    std::vector<registry::TreeKey> tree;
    if (!snapshot.IsActive() || !registry::FindKey(*db, registry::SplitKeyPath(key), top) ||
        (top != registry::kNoKey && !registry::ReadTree(*db, top, tree))) {
        error = "cannot read the settings file \"" + db->Path() + "\": " + db->LastError();
        registry::ForgetThreadDatabase(db);
        return false;
    }
    keys.reserve(tree.size());
    for (registry::TreeKey& k : tree) {
        TreeKey out;
        out.path = std::move(k.path);
        out.values.reserve(k.values.size());
        for (registry::StoredValue& v : k.values) {
            Value value;
            value.name = std::move(v.name);
            // A value of unknown type stays in the list as TYPE_NONE, so the caller still sees its
            // name.
            value.type = v.type == registry::kTypeString ? TYPE_STRING
                         : v.type == registry::kTypeInt  ? TYPE_INT
                         : v.type == registry::kTypeBool ? TYPE_BOOL
                                                         : TYPE_NONE;
            value.text = std::move(v.text);
            value.number = static_cast<long>(v.number);
            out.values.push_back(std::move(value));
        }
        keys.push_back(std::move(out));
    }
    return true;
}

const char* Registry::GetKey() const
{
    return m_pImpl->path.c_str();
}

// The common path of ReadString, ReadBool and ReadInt. On success just one output is set, text for
// a string and number for the other types; on false both are left alone and the caller returns its
// default.
bool Registry::Lookup(const char* name, int wanted, std::string& text, long& number)
{
    if (name == nullptr) {
        ReportError(ERROR_ARGUMENT, "no value name given (key \"%s\")", GetKey());
        return false;
    }
    registry::Query q(m_pImpl->db, registry::Sql::READ_VALUE);
    if (!q || !q->Bind(1, m_pImpl->key) || !q->Bind(2, std::string_view(name))) {
        ReportError(ERROR_STORAGE, "cannot read \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        return false;
    }
    if (!q->Step()) {
        // Step gives false both for "no row" and for an error; Done tells the two apart.
        if (!q->Done()) {
            ReportError(ERROR_STORAGE, "cannot read \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        }
        return false;  // missing: the default, quietly
    }
    const int type = static_cast<int>(q->ColumnInt(0));
    // Types are not converted: after WriteInt stores 1, ReadBool on that name reports a type error
    // and returns its default, not true.
    if (type != wanted) {
        ReportError(ERROR_TYPE, "value \"%s\" of key \"%s\" is %s, not %s", name, GetKey(), TypeName(type),
                    TypeName(wanted));
        return false;
    }
    if (type == registry::kTypeString) {
        text = q->ColumnText(1);
    } else {
        number = static_cast<long>(q->ColumnInt(1));
    }
    return true;
}

// The common path of the Write methods. Text counts only for a string and must not be null there;
// the other types pass null and use number.
bool Registry::Store(const char* name, int type, const char* text, long number)
{
    if (name == nullptr) {
        ReportError(ERROR_ARGUMENT, "no value name given (key \"%s\")", GetKey());
        return false;
    }
    registry::StoredValue value;
    value.name = name;
    value.type = type;
    if (type == registry::kTypeString) {
        if (text == nullptr) {
            ReportError(ERROR_ARGUMENT, "no string given for \"%s\"", name);
            return false;
        }
        value.text = text;
    }
    value.number = number;
    if (!registry::WriteValue(m_pImpl->db, m_pImpl->key, value)) {
        // The key id dates from Create, so the key may have been deleted since; that case gets its
        // own error code.
        if (m_pImpl->db.MissedKey()) {
            ReportError(ERROR_NOT_FOUND, "cannot write \"%s\": key \"%s\" was deleted", name, GetKey());
        } else {
            ReportError(ERROR_STORAGE, "cannot write \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        }
        return false;
    }
    return true;
}

// A stored string stays valid until this object ends, even if the value is later rewritten. The
// default is returned as the same pointer, so its lifetime is up to the caller.
const char* Registry::ReadString(const char* const name, const char* const def)
{
    std::string text;
    long unused = 0;
    if (!Lookup(name, registry::kTypeString, text, unused)) {
        return def;
    }
    // Entries of a std::set do not move when others are added, so pointers handed out earlier stay
    // good. If the text is already there, insert returns the existing entry.
    return m_pImpl->strings.insert(std::move(text)).first->c_str();
}

bool Registry::WriteString(const char* const name, const char* const value)
{
    return Store(name, registry::kTypeString, value, 0);
}

bool Registry::ReadBool(const char* const name, bool def)
{
    std::string unused;
    long number = 0;
    if (!Lookup(name, registry::kTypeBool, unused, number)) {
        return def;
    }
    return number != 0;
}

bool Registry::WriteBool(const char* const name, bool value)
{
    return Store(name, registry::kTypeBool, nullptr, value ? 1 : 0);
}

long Registry::ReadInt(const char* const name, long def)
{
    std::string unused;
    long number = 0;
    if (!Lookup(name, registry::kTypeInt, unused, number)) {
        return def;
    }
    return number;
}

bool Registry::WriteInt(const char* const name, long value)
{
    return Store(name, registry::kTypeInt, nullptr, value);
}

// A missing value gives TYPE_NONE without an error, and so does one of unknown type; the result
// alone does not tell them apart.
Registry::ValueType Registry::GetValueType(const char* const name)
{
    if (name == nullptr) {
        ReportError(ERROR_ARGUMENT, "no value name given (key \"%s\")", GetKey());
        return TYPE_NONE;
    }
    registry::Query q(m_pImpl->db, registry::Sql::READ_VALUE);
    if (!q || !q->Bind(1, m_pImpl->key) || !q->Bind(2, std::string_view(name))) {
        ReportError(ERROR_STORAGE, "cannot read \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        return TYPE_NONE;
    }
    if (!q->Step()) {
        if (!q->Done()) {
            ReportError(ERROR_STORAGE, "cannot read \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        }
        return TYPE_NONE;
    }
    switch (q->ColumnInt(0)) {
    case registry::kTypeString:
        return TYPE_STRING;
    case registry::kTypeInt:
        return TYPE_INT;
    case registry::kTypeBool:
        return TYPE_BOOL;
    default:
        return TYPE_NONE;
    }
}

// An empty list means either no sub-keys or a failure, which only the error handler can tell. The
// names are the caller's own strings, so keys may be deleted while going through them.
std::vector<std::string> Registry::EnumKeys()
{
    std::vector<registry::ChildKey> keys;
    std::vector<std::string> names;
    if (!registry::ListKeys(m_pImpl->db, m_pImpl->key, keys)) {
        ReportError(ERROR_STORAGE, "cannot list the sub-keys of \"%s\": %s", GetKey(),
                    m_pImpl->db.LastError().c_str());
        return names;
    }
    names.reserve(keys.size());
    for (registry::ChildKey& k : keys) {
        names.push_back(std::move(k.name));
    }
    return names;
}

// As with EnumKeys, a failure also gives an empty list. Only names are returned; a type-specific
// read fetches the value.
std::vector<std::string> Registry::EnumValues()
{
    std::vector<registry::StoredValue> values;
    std::vector<std::string> names;
    if (!registry::ListValues(m_pImpl->db, m_pImpl->key, values)) {
        ReportError(ERROR_STORAGE, "cannot list the values of \"%s\": %s", GetKey(),
                    m_pImpl->db.LastError().c_str());
        return names;
    }
    names.reserve(values.size());
    for (registry::StoredValue& v : values) {
        names.push_back(std::move(v.name));
    }
    return names;
}

bool Registry::DeleteValue(const char* const name)
{
    if (name == nullptr) {
        ReportError(ERROR_ARGUMENT, "no value name given (key \"%s\")", GetKey());
        return false;
    }
    registry::Query q(m_pImpl->db, registry::Sql::DELETE_VALUE);
    if (!q || !q->Bind(1, m_pImpl->key) || !q->Bind(2, std::string_view(name))) {
        ReportError(ERROR_STORAGE, "cannot delete \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        return false;
    }
    // A delete yields no row, so the result of Step says nothing; Done shows whether the statement
    // ran to its end.
    q->Step();
    if (!q->Done()) {
        ReportError(ERROR_STORAGE, "cannot delete \"%s\": %s", name, m_pImpl->db.LastError().c_str());
        return false;
    }
    // The statement also succeeds when nothing matched, so the count of changed rows shows whether
    // the value existed.
    if (q->Changes() == 0) {
        ReportError(ERROR_NOT_FOUND, "no value \"%s\" in key \"%s\"", name, GetKey());
        return false;
    }
    return true;
}

bool Registry::DeleteKey(const char* const subkey)
{
    if (subkey == nullptr) {
        ReportError(ERROR_ARGUMENT, "no sub-key given (key \"%s\")", GetKey());
        return false;
    }
    const std::vector<std::string> elements = registry::SplitKeyPath(subkey);
    // With no elements the walk below would take no step and leave id at this object's own key,
    // whose whole tree would then be deleted.
    if (elements.empty()) {
        ReportError(ERROR_ARGUMENT, "an empty sub-key would be key \"%s\" itself", GetKey());
        return false;
    }
    // The write transaction begins before the walk, so another writer cannot change the path
    // between finding the sub-key and deleting it.
    registry::Transaction remove(m_pImpl->db, registry::Transaction::WRITE);
    registry::KeyId id = m_pImpl->key;
    bool found = remove.IsActive();
    // Goes down one level per element: for A and B, id moves from this key to A, then to B. If A
    // is missing, id becomes kNoKey and the loop ends with found still true; found is false only
    // for a storage failure.
    for (std::size_t i = 0; found && i < elements.size() && id != registry::kNoKey; ++i) {
        found = registry::FindChild(m_pImpl->db, id, elements[i], id);
    }
    if (!found) {
        ReportError(ERROR_STORAGE, "cannot delete \"%s\": %s", subkey, m_pImpl->db.LastError().c_str());
        return false;
    }
    if (id == registry::kNoKey) {
        ReportError(ERROR_NOT_FOUND, "no sub-key \"%s\" in key \"%s\"", subkey, GetKey());
        return false;
    }
    // Commit runs only after the whole tree was deleted, so a failure partway is not committed.
    if (!registry::DeleteTree(m_pImpl->db, id) || !remove.Commit()) {
        ReportError(ERROR_STORAGE, "cannot delete \"%s\": %s", subkey, m_pImpl->db.LastError().c_str());
        return false;
    }
    return true;
}
