#pragma once

namespace sqlite {

class Connection;

// Opens a transaction and rolls it back on destruction unless commit() succeeded.
class Transaction {
public:
    enum class Kind { Deferred, Immediate, Exclusive };

    explicit Transaction(Connection& connection, Kind kind = Kind::Deferred);
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits; throws SqliteError (the guard then still rolls back on destruction).
    void commit();
    // Rolls back now; does nothing when already finished.
    void rollback() noexcept;

    [[nodiscard]] bool isActive() const noexcept { return m_active; }

private:
    Connection& m_connection;
    bool m_active = false;
};

} // namespace sqlite
