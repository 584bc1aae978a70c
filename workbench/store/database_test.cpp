// The store's database: the same cases on an SQLite file and on a PostgreSQL
// server, the latter given by UREA_TEST_POSTGRESQL (scripts/with-postgres
// starts a throwaway server and sets it; without it those cases are skipped,
// but fail under CI=true, where the server must be there).
#include "store/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace workbench {
namespace {

std::string postgresql_url() {
    const char* url = std::getenv("UREA_TEST_POSTGRESQL");
    return url != nullptr ? url : "";
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

class database_test : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            static int count = 0;
            store_ = (std::filesystem::temp_directory_path() /
                      ("database_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count) + ".db"))
                         .string();
        } else {
            store_ = postgresql_url();
            if (store_.empty()) {
                if (in_ci()) FAIL() << "UREA_TEST_POSTGRESQL is not set (run the tests under scripts/with-postgres)";
                GTEST_SKIP() << "no PostgreSQL server: UREA_TEST_POSTGRESQL is not set";
            }
        }
    }
    void TearDown() override {
        if (GetParam() == "sqlite" && !store_.empty()) {
            for (const char* suffix : {"", ".lock", "-journal"}) std::filesystem::remove(store_ + suffix);
        }
    }
    std::unique_ptr<database> open() const { return open_database(store_, true); }
    // A table made anew (a server's database outlives a test).
    void fresh_table(database& db, const std::string& name, const std::string& columns) const {
        database_transaction t(db);
        db.execute("DROP TABLE IF EXISTS " + name);
        db.execute("CREATE TABLE " + name + " (" + columns + ")");
        t.commit();
    }
    std::int64_t count(database& db, const std::string& table) const {
        return db.query("SELECT COUNT(*) FROM " + table)[0].integer(0);
    }

    std::string store_;
};

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

TEST_P(database_test, every_type_round_trips) {
    auto db = open();
    fresh_table(*db, "kept", "k BIGINT PRIMARY KEY, i BIGINT, d DOUBLE PRECISION, s TEXT, b BLOB");
    const std::vector<double> doubles = {0.1, 1.0 / 3, 1e-300, -2.5e300,
                                         std::numeric_limits<double>::denorm_min(),
                                         -std::numeric_limits<double>::denorm_min() * 12345,
                                         std::numeric_limits<double>::min() / 3,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
    const std::vector<std::int64_t> integers = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()};
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    const std::string text = "it's \"quoted\", a ? and a $1, caf\xc3\xa9";
    {
        database_transaction t(*db);
        for (std::size_t k = 0; k < doubles.size(); ++k) {
            db->execute("INSERT INTO kept (k, i, d, s, b) VALUES (?, ?, ?, ?, ?)",
                        {static_cast<std::int64_t>(k), integers[k % integers.size()], doubles[k], text,
                         database_blob{all_bytes.substr(k)}});
        }
        // A `?` in a string literal and in a comment is no placeholder.
        db->execute("INSERT INTO kept (k, d, s) VALUES (?, ?, 'what?'' ?') -- why?\n", {std::int64_t{100}, NAN});
        db->execute("INSERT INTO kept (k, d, b) /* ? */ VALUES (?, ?, ?)", {std::int64_t{101}, -0.0, nullptr});
        t.commit();
    }
    const auto rows = db->query("SELECT k, i, d, s, b FROM kept WHERE k < ? ORDER BY k", {std::int64_t{100}});
    ASSERT_EQ(rows.size(), doubles.size());
    for (std::size_t k = 0; k < doubles.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].integer(0), static_cast<std::int64_t>(k));
        EXPECT_EQ(rows[k].integer(1), integers[k % integers.size()]);
        EXPECT_EQ(bits(rows[k].number(2)), bits(doubles[k])) << rows[k].number(2);
        EXPECT_EQ(rows[k].text(3), text);
        EXPECT_EQ(std::get<database_blob>(rows[k].values[4]).bytes, all_bytes.substr(k));
    }
    const auto nan_row = db->query("SELECT d, s, b FROM kept WHERE k = 100");
    ASSERT_EQ(nan_row.size(), 1u);
    EXPECT_TRUE(nan_row[0].null(0));
    EXPECT_TRUE(std::isnan(nan_row[0].number(0)));
    EXPECT_EQ(nan_row[0].text(1), "what?' ?");
    EXPECT_TRUE(nan_row[0].null(2));
    // -0.0 reads back as zero: +0.0 from SQLite (which keeps a whole REAL as an
    // integer), -0.0 from PostgreSQL.
    const auto zero = db->query("SELECT d FROM kept WHERE k = 101");
    EXPECT_EQ(zero.at(0).number(0), 0.0);
    // A value selected as it is keeps its type.
    const auto echo = db->query("SELECT ?, ?, ?, ?",
                                {std::int64_t{-7}, 0.1, std::string("x?"), database_blob{std::string("\0\xff", 2)}});
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].values[0], database_value(std::int64_t{-7}));
    EXPECT_EQ(echo[0].values[1], database_value(0.1));
    EXPECT_EQ(echo[0].values[2], database_value(std::string("x?")));
    EXPECT_EQ(echo[0].values[3], database_value(database_blob{std::string("\0\xff", 2)}));
    // A sum of whole numbers is one.
    EXPECT_EQ(db->query("SELECT SUM(k) FROM kept WHERE k < 100")[0].values[0], database_value(std::int64_t{45}));
    // Too few values for the placeholders: our fault.
    EXPECT_THROW(db->query("SELECT k FROM kept WHERE k = ? OR k = ?", {std::int64_t{1}}), std::logic_error);
}

TEST_P(database_test, a_transaction_not_committed_leaves_nothing) {
    auto db = open();
    fresh_table(*db, "written", "k BIGINT PRIMARY KEY, v TEXT");
    {
        database_transaction t(*db);
        db->execute("INSERT INTO written (k, v) VALUES (?, ?)", {std::int64_t{1}, std::string("kept")});
        t.commit();
    }
    db->begin();
    db->execute("INSERT INTO written (k, v) VALUES (?, ?)", {std::int64_t{2}, std::string("dropped")});
    db->execute("UPDATE written SET v = ? WHERE k = 1", {std::string("changed")});
    db->rollback();
    EXPECT_FALSE(db->in_transaction());
    {
        database_transaction t(*db);
        db->execute("INSERT INTO written (k, v) VALUES (?, ?)", {std::int64_t{3}, std::string("dropped")});
    }
    // A write outside a transaction is a fault of ours; a read is not.
    EXPECT_THROW(db->execute("INSERT INTO written (k) VALUES (4)"), std::logic_error);
    EXPECT_THROW(db->execute("CREATE TABLE other (k BIGINT)"), std::logic_error);
    EXPECT_NO_THROW(db->execute("SELECT 1"));
    db.reset();
    auto again = open();
    const auto rows = again->query("SELECT k, v FROM written");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer(0), 1);
    EXPECT_EQ(rows[0].text(1), "kept");
}

TEST_P(database_test, one_holder_of_the_lock_at_a_time) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first->try_lock());
    EXPECT_TRUE(first->try_lock());
    EXPECT_FALSE(second->try_lock());
    first.reset();
    // The server lets a closed session's lock go as its backend exits: a moment after.
    bool granted = false;
    for (int i = 0; i < 100 && !granted; ++i) {
        granted = second->try_lock();
        if (!granted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(granted);
}

INSTANTIATE_TEST_SUITE_P(store, database_test, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& backend) { return backend.param; });

// A server that is not there, its URL with a password: the message names the
// store, never the password.
TEST(database_open, a_server_not_there_is_named_without_its_password) {
    const std::string url = "postgresql://watcher:s3cr%65t@127.0.0.1:1/plant?password=other&sslmode=disable";
    try {
        open_database(url, true);
        FAIL() << "connected to nothing";
    } catch (const database_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("postgresql://watcher@127.0.0.1:1/plant?sslmode=disable"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cr"), std::string::npos) << message;
        EXPECT_EQ(message.find("other"), std::string::npos) << message;
    }
}

class postgresql_test : public ::testing::Test {
protected:
    void SetUp() override {
        url_ = postgresql_url();
        if (url_.empty()) {
            if (in_ci()) FAIL() << "UREA_TEST_POSTGRESQL is not set (run the tests under scripts/with-postgres)";
            GTEST_SKIP() << "no PostgreSQL server: UREA_TEST_POSTGRESQL is not set";
        }
    }
    std::string url_;
};

// A wrong password: refused, and not repeated in the message.
TEST_F(postgresql_test, a_refused_password_is_not_shown) {
    const auto at = url_.find('@');
    const auto colon = url_.rfind(':', at);
    ASSERT_NE(at, std::string::npos);
    const std::string wrong = url_.substr(0, colon) + ":n0tTheRightOne" + url_.substr(at);
    try {
        open_database(wrong, true);
        FAIL() << "connected with a wrong password";
    } catch (const database_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find("n0tTheRightOne"), std::string::npos) << message;
        EXPECT_NE(message.find("authentication"), std::string::npos) << message;
    }
    EXPECT_EQ(open_database(url_, true)->name().find(url_.substr(colon + 1, at - colon - 1)), std::string::npos);
}

// The connection lost mid-transaction (its backend ended from another
// session): an error, the transaction gone whole, the store's lock let go,
// and no new connection made behind the caller's back.
TEST_F(postgresql_test, a_connection_lost_mid_transaction_writes_nothing) {
    auto db = open_database(url_, true);
    auto other = open_database(url_, true);
    {
        database_transaction t(*db);
        db->execute("DROP TABLE IF EXISTS lost");
        db->execute("CREATE TABLE lost (k BIGINT PRIMARY KEY)");
        t.commit();
    }
    ASSERT_TRUE(db->try_lock());
    const std::int64_t pid = db->query("SELECT pg_backend_pid()").at(0).integer(0);
    db->begin();
    db->execute("INSERT INTO lost (k) VALUES (?)", {std::int64_t{1}});
    // Ended while it waits on the server.
    std::thread end_it([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->query("SELECT pg_terminate_backend(?::integer)", {pid});
    });
    EXPECT_THROW(db->execute("SELECT pg_sleep(30)"), database_error);
    end_it.join();
    EXPECT_NO_THROW(db->rollback());
    EXPECT_FALSE(db->in_transaction());
    EXPECT_THROW(db->begin(), database_error);
    EXPECT_THROW(db->query("SELECT 1"), database_error);
    EXPECT_EQ(other->query("SELECT COUNT(*) FROM lost").at(0).integer(0), 0);
    bool granted = false;
    for (int i = 0; i < 100 && !granted; ++i) {
        granted = other->try_lock();
        if (!granted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(granted);
}

// A row another writer holds, past the lock timeout: busy, not broken.
TEST_F(postgresql_test, a_lock_not_granted_in_time_is_busy) {
    auto db = open_database(url_, true);
    auto other = open_database(url_, true);
    {
        database_transaction t(*db);
        db->execute("DROP TABLE IF EXISTS contended");
        db->execute("CREATE TABLE contended (k BIGINT PRIMARY KEY, v BIGINT)");
        db->execute("INSERT INTO contended (k, v) VALUES (1, 0)");
        t.commit();
    }
    database_transaction holder(*db);
    db->execute("UPDATE contended SET v = 1 WHERE k = 1");
    database_transaction waiter(*other);
    other->execute("SET LOCAL lock_timeout = '50ms'");
    EXPECT_THROW(other->execute("UPDATE contended SET v = 2 WHERE k = 1"), database_busy);
}

}  // namespace
}  // namespace workbench
