// A ring's home in PostgreSQL, through libpq. Statements are fixed texts with
// parameters (PQexecParams), results binary. The table is made when missing,
// its version in its name, under an advisory lock so that hosts starting
// together on an empty database do not race on it. Credentials come from
// libpq alone (password file, service file, certificates, peer): a
// connection string that holds a password is refused before any use.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "home/client.h"
#include "home/socket.h"
#include "home/wait.h"
#include "services.h"
#include "store/format.h"
#include "vorn.h"

namespace vorn {
namespace {

// The table is named with its schema, and the session's search_path is
// emptied at connect: a role that may only create a schema (one named after
// the hosts' role comes first on the default path) can then put no table of
// its own in the ring's place. Functions are named with pg_catalog for the
// first statement, which is parsed before the path is emptied.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS public.quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea NOT NULL, "
    "generation bigint NOT NULL, store bytea NOT NULL, updated timestamptz NOT NULL DEFAULT pg_catalog.now())";
// A role with only the table's rights may not run CREATE, not even IF NOT
// EXISTS (the schema's right is checked first): a table that is there is left.
// In the same statement, a bound on the wait for the row's lock and on any
// statement, unless the home's options set one: a session that holds the row
// (FOR UPDATE in a forgotten psql) or a server that stalls would otherwise
// hold the work mutex, and every encryption with it, for as long as it likes.
// The statement bound comes back in milliseconds, for the commit (Commit).
constexpr const char kPathAndTable[] =
    "SELECT pg_catalog.set_config('search_path', '', false), "
    "pg_catalog.to_regclass('public.quelt_ring_v1') IS NOT NULL, "
    "CASE WHEN pg_catalog.current_setting('lock_timeout') = '0' "
    "THEN pg_catalog.set_config('lock_timeout', '5s', false) END, "
    "(pg_catalog.date_part('epoch', COALESCE(CASE WHEN pg_catalog.current_setting('statement_timeout') = '0' "
    "THEN pg_catalog.set_config('statement_timeout', '10s', false) END, "
    "pg_catalog.current_setting('statement_timeout'))::interval) * 1000)::bigint";
// Any constant of ours: it only keeps two makers of the table apart.
constexpr const char kSchemaLock[] = "SELECT pg_catalog.pg_advisory_xact_lock(7132901517)";
// A store longer than any ring can be ($3 and $2 below: kStoreMaxBytes) is
// not sent: the row comes with its length instead, so that a row filled by
// whoever can write the table costs no more than a valid one to refuse.
constexpr const char kRead[] =
    "SELECT generation, ring_id, CASE WHEN generation > $2::bigint AND octet_length(store) <= $3::bigint THEN store "
    "END, CASE WHEN generation > $2::bigint AND octet_length(store) > $3::bigint THEN "
    "octet_length(store)::bigint END FROM public.quelt_ring_v1 WHERE ring_name = $1";
// The same, with the store also when its SHA-256 is not $4; one whose
// generation differs and that is too long comes with its length.
constexpr const char kReadChanged[] =
    "SELECT generation, ring_id, CASE WHEN octet_length(store) > $3::bigint THEN NULL WHEN generation > $2::bigint "
    "OR pg_catalog.sha256(store) <> $4::bytea THEN store END, CASE WHEN generation <> $2::bigint AND "
    "octet_length(store) > $3::bigint THEN octet_length(store)::bigint END FROM public.quelt_ring_v1 "
    "WHERE ring_name = $1";
constexpr const char kLockRow[] =
    "SELECT generation, ring_id, CASE WHEN octet_length(store) <= $2::bigint THEN store END, CASE WHEN "
    "octet_length(store) > $2::bigint THEN octet_length(store)::bigint END FROM public.quelt_ring_v1 "
    "WHERE ring_name = $1 FOR UPDATE";
constexpr const char kInsert[] =
    "INSERT INTO public.quelt_ring_v1 (ring_name, ring_id, generation, store) VALUES ($1, $2, $3::bigint, $4) "
    "ON CONFLICT (ring_name) DO NOTHING";
constexpr const char kUpdate[] =
    "UPDATE public.quelt_ring_v1 SET ring_id = $2, generation = $3::bigint, store = $4, updated = pg_catalog.now() "
    "WHERE ring_name = $1";
constexpr const char kUndefinedTable[] = "42P01";
// The server's answers that are no outage: the operator has to mend a
// password file, a dbname or a grant, and waiting does not help.
constexpr const char kInsufficientPrivilege[] = "42501";
constexpr const char kInvalidCatalog[] = "3D000";
constexpr const char kInvalidPassword[] = "28P01";
constexpr const char kInvalidAuthorization[] = "28000";
constexpr const char kConnectTimeout[] = "5";
// Milliseconds a statement's bytes may go unacknowledged: a server cut off by
// a firewall that drops packets would otherwise hold the work mutex, and with
// it every encryption, until TCP gives up (a quarter of an hour).
constexpr const char kTcpUserTimeout[] = "5000";

struct Connection {
    PGconn* conn = nullptr;
    std::uint64_t pid = 0;   // a child of fork must not speak on its parent's socket
    char* home = nullptr;    // the connection string it was opened with
    bool schemaMade = false;
    bool inWrite = false;
    std::int64_t statementMs = 10000;  // the session's statement_timeout
    std::uint32_t failure = VORN_E_HOME_UNREACHABLE;  // what the last failed statement stands for
};

Connection gHome;

// kStoreMaxBytes as a statement's text value.
const char* LargestStore() {
    static const struct Text {
        char digits[24];
        Text() { std::snprintf(digits, sizeof digits, "%zu", kStoreMaxBytes); }
    } text;
    return text.digits;
}

void Forget() {
    // A connection inherited through fork is left as it is: closing it would end the parent's session.
    if (gHome.conn != nullptr && gHome.pid == CurrentProcess()) PQfinish(gHome.conn);
    gHome.conn = nullptr;
    if (gHome.home != nullptr) Release(gHome.home, std::strlen(gHome.home) + 1);
    gHome.home = nullptr;
    gHome.schemaMade = false;
    gHome.inWrite = false;
}

// The first line of libpq's message, for a log line.
void LogFailure(const char* home, const char* what, const char* message) {
    char shown[256];
    DescribeHome(home, shown, sizeof shown);
    char first[512];
    std::snprintf(first, sizeof first, "%s", message != nullptr ? message : "");
    first[std::strcspn(first, "\n")] = '\0';
    VORN_LOG(kLogError, "key ring home %s: %s: %s", shown, what, first[0] != '\0' ? first : "no message");
}

PGresult* Run(const char* sql, int count, const char* const* values, const int* lengths, const int* formats) {
    return PQexecParams(gHome.conn, sql, count, nullptr, values, lengths, formats, 1);
}

bool Succeeded(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool UndefinedTable(PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr && std::strcmp(state, kUndefinedTable) == 0;
}

// The status a server's SQLSTATE stands for: an outage unless it names the
// login, the database or a right.
std::uint32_t StatusOfState(const char* state) {
    if (state == nullptr) return VORN_E_HOME_UNREACHABLE;
    if (std::strcmp(state, kInvalidPassword) == 0 || std::strcmp(state, kInvalidAuthorization) == 0) {
        return VORN_E_HOME_LOGIN;
    }
    if (std::strcmp(state, kInvalidCatalog) == 0) return VORN_E_HOME_NO_DATABASE;
    if (std::strcmp(state, kInsufficientPrivilege) == 0) return VORN_E_HOME_NO_RIGHT;
    return VORN_E_HOME_UNREACHABLE;
}

std::uint32_t FailureOf(PGresult* result) { return StatusOfState(PQresultErrorField(result, PG_DIAG_SQLSTATE)); }

// The first SQLSTATE in a verbose connection message ("FATAL:  3D000: ..."), or null.
const char* StateInMessage(const char* message, char (&state)[6]) {
    for (const char* at = message != nullptr ? std::strstr(message, ":  ") : nullptr; at != nullptr;
         at = std::strstr(at + 1, ":  ")) {
        const char* code = at + 3;
        bool shaped = std::strlen(code) > 5 && code[5] == ':';
        for (int i = 0; shaped && i < 5; ++i) shaped = (code[i] >= '0' && code[i] <= '9') || (code[i] >= 'A' && code[i] <= 'Z');
        if (shaped) {
            std::memcpy(state, code, 5);
            state[5] = '\0';
            return state;
        }
    }
    return nullptr;
}

// The keywords of a connection under this library's timeouts; the home's
// own, when it has them, come later in dbname's expansion and win.
struct ConnectParams {
    explicit ConnectParams(const char* home)
        : keywords{"connect_timeout", "tcp_user_timeout", "dbname", nullptr},
          values{kConnectTimeout, kTcpUserTimeout, home, nullptr} {}
    const char* keywords[4];
    const char* values[4];
};

// Whether home may be connected to at all: a text this build takes, and
// socket folders nobody else can put a server in.
std::uint32_t Connectable(const char* home) {
    const std::uint32_t usable = CheckHomeText(home);
    return usable == VORN_OK ? CheckSocketFolders(home) : usable;
}

// A new connection to home; *took is how long it took, in ms.
PGconn* OpenConnection(const char* home, std::int64_t* took) {
    const ConnectParams params(home);
    const std::int64_t started = MonotonicMs();
    PGconn* conn = PQconnectdbParams(params.keywords, params.values, 1);
    *took = MonotonicMs() - started;
    return conn;
}

// What a log line says of a failed connection's status.
const char* FailureWords(std::uint32_t why) {
    return why == VORN_E_HOME_LOGIN         ? "the server refused the login"
           : why == VORN_E_HOME_NO_DATABASE ? "the server has no such database"
           : why == VORN_E_HOME_NO_RIGHT    ? "the role may not connect to the database"
                                            : "cannot connect";
}

// Why a connection failed. libpq's blocking connect keeps its own timeouts
// and tries each host of the text in turn, but gives the server's refusal
// without its SQLSTATE, and its words may be in any language. So a refusal
// that came quickly is asked once more, without blocking and with the
// SQLSTATE in the message, for a second at most: a server that answered at
// once answers again in that time, and one that timed out is not asked.
std::uint32_t WhyNotConnected(PGconn* failed, const char* home, std::int64_t tookMs) {
    if (PQconnectionNeedsPassword(failed)) return VORN_E_HOME_LOGIN;
    constexpr std::int64_t kSlowMs = 4000;
    if (tookMs >= kSlowMs) return VORN_E_HOME_UNREACHABLE;
    const ConnectParams params(home);
    PGconn* again = PQconnectStartParams(params.keywords, params.values, 1);
    if (again == nullptr) return VORN_E_HOME_UNREACHABLE;
    PQsetErrorVerbosity(again, PQERRORS_VERBOSE);
    constexpr std::int64_t kDiagnosisMs = 1000;
    const std::int64_t deadline = MonotonicMs() + kDiagnosisMs;
    PostgresPollingStatusType polled = PQstatus(again) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) break;
        const int socket = PQsocket(again);
        if (socket >= 0) {
            const SocketWait waited = WaitForSocket(socket, polled != PGRES_POLLING_READING, static_cast<int>(left));
            if (waited == SocketWait::kInterrupted || waited == SocketWait::kFailed) break;
        }
        polled = PQconnectPoll(again);
    }
    std::uint32_t status = VORN_E_HOME_UNREACHABLE;
    char state[6];
    if (PQconnectionNeedsPassword(again)) {
        status = VORN_E_HOME_LOGIN;
    } else if (polled == PGRES_POLLING_FAILED) {
        status = StatusOfState(StateInMessage(PQerrorMessage(again), state));
    }
    PQfinish(again);
    return status;
}

// Runs a statement without parameters; false (logged, gHome.failure set) when it fails.
bool Simple(const char* home, const char* sql, const char* what) {
    PGresult* result = Run(sql, 0, nullptr, nullptr, nullptr);
    const bool ok = Succeeded(result);
    if (!ok) {
        gHome.failure = FailureOf(result);
        LogFailure(home, what, PQresultErrorMessage(result));
    }
    PQclear(result);
    return ok;
}

std::uint64_t BigEndian64(const char* at);

// COMMIT, bounded. A commit waits for a synchronous standby, and no
// statement_timeout ends that wait: with the only one away, a write (and
// the work mutex with it) would wait until it is back. Once the session's
// statement bound has passed, the wait is cancelled; the server keeps the
// commit, which is made on the primary already, and warns that the standby
// may lack it, so it counts as made, logged. A connection whose state is
// unknown after a failure here is closed (home is then gone too).
bool Commit(const char* home) {
    if (PQsendQueryParams(gHome.conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 1) == 0) {
        LogFailure(home, "the ring's row could not be committed", PQerrorMessage(gHome.conn));
        return false;
    }
    const std::int64_t deadline = MonotonicMs() + gHome.statementMs;
    bool cancelled = false;
    while (PQisBusy(gHome.conn) != 0) {
        std::int64_t left = deadline - MonotonicMs();
        if (left <= 0 && !cancelled) {
            cancelled = true;
            char shown[256];
            DescribeHome(home, shown, sizeof shown);
            VORN_LOG(kLogError, "key ring home %s: the commit got no answer in %lld ms (a synchronous standby away?); "
                                "its wait is cancelled, and a commit the primary made stands without its standby",
                     shown, static_cast<long long>(gHome.statementMs));
            char error[256];
            PGcancel* cancel = PQgetCancel(gHome.conn);
            if (cancel == nullptr || PQcancel(cancel, error, sizeof error) == 0) {
                PQfreeCancel(cancel);
                LogFailure(home, "the ring's row could not be committed", "the commit's wait could not be cancelled");
                Forget();  // a statement still runs on it
                return false;
            }
            PQfreeCancel(cancel);
        }
        // After the cancel, the answer gets as long again (then tcp_user_timeout ends a dead link).
        if (left <= 0) left = deadline + gHome.statementMs - MonotonicMs();
        if (left <= 0) {
            LogFailure(home, "the ring's row could not be committed", "no answer after the cancel");
            Forget();
            return false;
        }
        const int socket = PQsocket(gHome.conn);
        const SocketWait waited =
            socket < 0 ? SocketWait::kFailed : WaitForSocket(socket, false, static_cast<int>(left));
        if (waited == SocketWait::kInterrupted) continue;
        if (waited == SocketWait::kFailed || PQconsumeInput(gHome.conn) == 0) {
            LogFailure(home, "the ring's row could not be committed", PQerrorMessage(gHome.conn));
            Forget();
            return false;
        }
    }
    bool ok = false;
    bool any = false;
    while (PGresult* result = PQgetResult(gHome.conn)) {
        any = true;
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok) {
            gHome.failure = FailureOf(result);
            LogFailure(home, "the ring's row could not be committed", PQresultErrorMessage(result));
        }
        PQclear(result);
    }
    return ok && any;
}

// Empties the session's search_path (a home's options= may have set one)
// and makes the table when it is missing; false with gHome.failure set.
bool MakeSchema(const char* home) {
    PGresult* there = Run(kPathAndTable, 0, nullptr, nullptr, nullptr);
    const bool shaped = Succeeded(there) && PQntuples(there) == 1 && PQnfields(there) == 4;
    const bool emptied = shaped && PQgetlength(there, 0, 0) == 0;
    const bool found = shaped && PQgetlength(there, 0, 1) == 1 && PQgetvalue(there, 0, 1)[0] == 1;
    if (shaped && PQgetlength(there, 0, 3) == 8) {
        gHome.statementMs = static_cast<std::int64_t>(BigEndian64(PQgetvalue(there, 0, 3)));
    }
    if (!emptied) {
        gHome.failure = Succeeded(there) ? VORN_E_HOME_UNREACHABLE : FailureOf(there);
        LogFailure(home, "the session's search_path could not be emptied",
                   Succeeded(there) ? "the server kept another" : PQresultErrorMessage(there));
    }
    PQclear(there);
    if (!emptied) return false;
    if (found) return true;
    if (!Simple(home, "BEGIN", "the table could not be made")) return false;
    const bool made = Simple(home, kSchemaLock, "the table could not be made") &&
                      Simple(home, kSchema, "the table could not be made");
    if (!made) {
        const std::uint32_t failure = gHome.failure;
        Simple(home, "ROLLBACK", "rollback");
        gHome.failure = failure;
        return false;
    }
    return Simple(home, "COMMIT", "the table could not be made");
}

// A connection to home with its table, opened again when it was lost or named another home.
std::uint32_t Connect(const char* home) {
    if (gHome.conn != nullptr && (gHome.pid != CurrentProcess() || std::strcmp(gHome.home, home) != 0 ||
                                  PQstatus(gHome.conn) != CONNECTION_OK)) {
        Forget();
    }
    if (gHome.conn == nullptr) {
        const std::uint32_t usable = Connectable(home);
        if (usable != VORN_OK) return usable;
        std::int64_t took = 0;
        gHome.conn = OpenConnection(home, &took);
        gHome.pid = CurrentProcess();
        const std::size_t size = std::strlen(home) + 1;
        gHome.home = static_cast<char*>(Allocate(size));
        if (gHome.conn == nullptr || gHome.home == nullptr) {
            Forget();
            return VORN_E_NO_MEMORY;
        }
        std::memcpy(gHome.home, home, size);
        if (PQstatus(gHome.conn) != CONNECTION_OK) {
            const std::uint32_t why = WhyNotConnected(gHome.conn, home, took);
            LogFailure(home, FailureWords(why), PQerrorMessage(gHome.conn));
            Forget();
            return why;
        }
        // The server's notices ("relation already exists, skipping") are no
        // failure, and libpq would print them on the host's standard error.
        PQsetNoticeProcessor(gHome.conn, [](void*, const char*) {}, nullptr);
    }
    if (!gHome.schemaMade) {
        if (!MakeSchema(home)) {
            const std::uint32_t failure = gHome.failure;
            Forget();
            return failure;
        }
        gHome.schemaMade = true;
    }
    return VORN_OK;
}

std::uint64_t BigEndian64(const char* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// The row of a result of generation, ring id, store and the length of a
// store too long to be sent (*tooLong, 0 for none); false for one not of that shape.
bool TakeRow(PGresult* result, HomeRow* row, std::uint64_t* tooLong) {
    std::memset(row, 0, sizeof *row);
    *tooLong = 0;
    if (PQntuples(result) == 0) return true;
    if (PQntuples(result) != 1 || PQnfields(result) != 4 || PQgetlength(result, 0, 0) != 8 ||
        PQgetlength(result, 0, 1) != static_cast<int>(kRingIdBytes) ||
        (!PQgetisnull(result, 0, 3) && PQgetlength(result, 0, 3) != 8)) {
        return false;
    }
    row->present = true;
    row->generation = BigEndian64(PQgetvalue(result, 0, 0));
    std::memcpy(row->ringId, PQgetvalue(result, 0, 1), kRingIdBytes);
    if (!PQgetisnull(result, 0, 3)) {
        // An empty store in its place: no open takes it, so the row is refused as damaged.
        *tooLong = BigEndian64(PQgetvalue(result, 0, 3));
        row->store = static_cast<unsigned char*>(Allocate(1));
        return row->store != nullptr;
    }
    if (!PQgetisnull(result, 0, 2)) {
        row->storeLen = static_cast<std::size_t>(PQgetlength(result, 0, 2));
        row->store = static_cast<unsigned char*>(Allocate(row->storeLen == 0 ? 1 : row->storeLen));
        if (row->store == nullptr) return false;
        std::memcpy(row->store, PQgetvalue(result, 0, 2), row->storeLen);
    }
    return true;
}

// A statement that gives the row; a missing table is a missing row.
std::uint32_t QueryRow(const char* home, const char* sql, int count, const char* const* values, HomeRow* row,
                       const char* what, const int* lengths = nullptr, const int* formats = nullptr) {
    PGresult* result = Run(sql, count, values, lengths, formats);
    std::uint32_t status = VORN_OK;
    std::uint64_t tooLong = 0;
    if (!Succeeded(result)) {
        if (UndefinedTable(result)) {
            std::memset(row, 0, sizeof *row);
            gHome.schemaMade = false;
        } else {
            LogFailure(home, what, PQresultErrorMessage(result));
            status = FailureOf(result);
        }
    } else if (!TakeRow(result, row, &tooLong)) {
        DropRow(row);
        LogFailure(home, what, "the row has not the table's shape");
        status = VORN_E_HOME_DAMAGED;
    } else if (tooLong != 0) {
        char shown[256];
        DescribeHome(home, shown, sizeof shown);
        VORN_LOG(kLogError, "key ring home %s: the row's store is %llu bytes, more than any key ring takes (%llu); "
                            "not read", shown, static_cast<unsigned long long>(tooLong),
                 static_cast<unsigned long long>(kStoreMaxBytes));
    }
    PQclear(result);
    return status;
}

// Runs statement with the row's four values: name, ring id and store as bytes, the generation as text.
PGresult* RunWithRow(const char* statement, const char* name, const unsigned char* ringId, std::uint64_t generation,
                     const unsigned char* store, std::size_t storeLen) {
    char number[24];
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(generation));
    const char* const values[] = {name, reinterpret_cast<const char*>(ringId), number,
                                  reinterpret_cast<const char*>(store)};
    const int lengths[] = {0, static_cast<int>(kRingIdBytes), 0, static_cast<int>(storeLen)};
    const int formats[] = {0, 1, 0, 1};
    return Run(statement, 4, values, lengths, formats);
}

}  // namespace

void DropRow(HomeRow* row) {
    Release(row->store, row->storeLen == 0 ? 1 : row->storeLen);
    std::memset(row, 0, sizeof *row);
}

std::uint32_t ReadRow(const char* home, const char* name, std::uint64_t after, HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    std::uint32_t status = Connect(home);
    if (status != VORN_OK) return status;
    char generation[24];
    std::snprintf(generation, sizeof generation, "%llu", static_cast<unsigned long long>(after));
    const char* const values[] = {name, generation, LargestStore()};
    status = QueryRow(home, kRead, 3, values, row, "the ring's row could not be read");
    // A connection lost since the last call (a restarted server) gets one more try on a new one.
    if (status == VORN_E_HOME_UNREACHABLE && PQstatus(gHome.conn) != CONNECTION_OK) {
        Forget();
        status = Connect(home);
        if (status == VORN_OK) status = QueryRow(home, kRead, 3, values, row, "the ring's row could not be read");
    }
    return status;
}

std::uint32_t ReadChangedRow(const char* home, const char* name, std::uint64_t after, const unsigned char* digest,
                             HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    std::uint32_t status = Connect(home);
    if (status != VORN_OK) return status;
    char generation[24];
    std::snprintf(generation, sizeof generation, "%llu", static_cast<unsigned long long>(after));
    const char* const values[] = {name, generation, LargestStore(), reinterpret_cast<const char*>(digest)};
    const int lengths[] = {0, 0, 0, static_cast<int>(kRowDigestBytes)};
    const int formats[] = {0, 0, 0, 1};
    const char* what = "the ring's row could not be read";
    status = QueryRow(home, kReadChanged, 4, values, row, what, lengths, formats);
    if (status == VORN_E_HOME_UNREACHABLE && PQstatus(gHome.conn) != CONNECTION_OK) {
        Forget();
        status = Connect(home);
        if (status == VORN_OK) status = QueryRow(home, kReadChanged, 4, values, row, what, lengths, formats);
    }
    return status;
}

std::uint32_t BeginRowWrite(const char* home, const char* name, HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    std::uint32_t status = Connect(home);
    if (status == VORN_OK && !Simple(home, "BEGIN", "no transaction") && PQstatus(gHome.conn) != CONNECTION_OK) {
        Forget();  // a server restarted since the last call: one more try on a new connection
        status = Connect(home);
        if (status == VORN_OK && !Simple(home, "BEGIN", "no transaction")) status = VORN_E_HOME_UNREACHABLE;
    }
    if (status != VORN_OK) return status;
    gHome.inWrite = true;
    const char* const values[] = {name, LargestStore()};
    status = QueryRow(home, kLockRow, 2, values, row, "the ring's row could not be locked");
    if (status != VORN_OK) EndRowWrite();
    return status;
}

std::uint32_t WriteRow(const char* name, bool insert, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen) {
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    if (insert && !gHome.schemaMade && !Simple(gHome.home, kSchema, "the table could not be made")) {
        return gHome.failure;
    }
    PGresult* result = RunWithRow(insert ? kInsert : kUpdate, name, ringId, generation, store, storeLen);
    const bool ok = Succeeded(result) && std::strcmp(PQcmdTuples(result), "1") == 0;
    if (!ok) {
        LogFailure(gHome.home, "the ring's row could not be written",
                   Succeeded(result) ? "another host wrote it meanwhile" : PQresultErrorMessage(result));
    }
    const std::uint32_t status = ok ? VORN_OK : Succeeded(result) ? VORN_E_HOME_UNREACHABLE : FailureOf(result);
    PQclear(result);
    return status;
}

std::uint32_t CommitRowWrite() {
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    gHome.inWrite = false;
    return Commit(gHome.home) ? VORN_OK : VORN_E_HOME_UNREACHABLE;
}

void EndRowWrite() {
    if (!gHome.inWrite) return;
    gHome.inWrite = false;
    if (gHome.conn != nullptr && PQstatus(gHome.conn) == CONNECTION_OK) Simple(gHome.home, "ROLLBACK", "rollback");
}

std::uint32_t OfferRow(const char* name, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen, HomeRow* row, bool* inserted) {
    std::memset(row, 0, sizeof *row);
    *inserted = false;
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    // Of two hosts offering at once, the second waits on the first's insert
    // and inserts nothing once it commits, or its own once it rolls back.
    PGresult* result = RunWithRow(kInsert, name, ringId, generation, store, storeLen);
    const bool ok = Succeeded(result);
    if (ok) *inserted = std::strcmp(PQcmdTuples(result), "1") == 0;
    if (!ok) LogFailure(gHome.home, "the ring's row could not be made", PQresultErrorMessage(result));
    const std::uint32_t failure = ok ? VORN_OK : FailureOf(result);
    PQclear(result);
    if (!ok) return failure;
    char any[] = "0";
    const char* const values[] = {name, any, LargestStore()};
    return QueryRow(gHome.home, kRead, 3, values, row, "the ring's row could not be read");
}

void CloseHome() { Forget(); }

struct Probe {
    PGconn* conn = nullptr;
    char* home = nullptr;  // the connection string it was opened with, from malloc: this memory outlives a finalisation
};

namespace {

void EndProbe(Probe* probe) {
    if (probe->conn != nullptr) PQfinish(probe->conn);
    probe->conn = nullptr;
    std::free(probe->home);
    probe->home = nullptr;
}

void ProbeFailure(const char* home, const char* what, const char* message, char* failure, std::size_t size) {
    char shown[256];
    DescribeHome(home, shown, sizeof shown);
    char first[512];
    std::snprintf(first, sizeof first, "%s", message != nullptr ? message : "");
    first[std::strcspn(first, "\n")] = '\0';
    std::snprintf(failure, size, "key ring home %s: %s: %s", shown, what, first[0] != '\0' ? first : "no message");
}

}  // namespace

std::uint32_t ProbeHome(const char* home, Probe** probe, char* failure, std::size_t size) {
    failure[0] = '\0';
    if (*probe == nullptr) {
        *probe = new (std::nothrow) Probe;
        if (*probe == nullptr) return VORN_E_NO_MEMORY;
    }
    Probe& p = **probe;
    if (p.conn != nullptr && (std::strcmp(p.home, home) != 0 || PQstatus(p.conn) != CONNECTION_OK)) EndProbe(&p);
    if (p.conn == nullptr) {
        const std::uint32_t usable = Connectable(home);
        if (usable != VORN_OK) return usable;
        std::int64_t took = 0;
        p.conn = OpenConnection(home, &took);
        const std::size_t length = std::strlen(home) + 1;
        p.home = static_cast<char*>(std::malloc(length));
        if (p.home != nullptr) std::memcpy(p.home, home, length);
        if (p.conn == nullptr || p.home == nullptr) {
            EndProbe(&p);
            return VORN_E_NO_MEMORY;
        }
        if (PQstatus(p.conn) != CONNECTION_OK) {
            const std::uint32_t why = WhyNotConnected(p.conn, home, took);
            ProbeFailure(home, FailureWords(why), PQerrorMessage(p.conn), failure, size);
            EndProbe(&p);
            return why;
        }
        PQsetNoticeProcessor(p.conn, [](void*, const char*) {}, nullptr);
    }
    // A simple query, not a statement on the ring's table: whether the
    // server answers now is all this asks.
    PGresult* result = PQexec(p.conn, "SELECT 1");
    const bool ok = Succeeded(result);
    if (!ok) {
        ProbeFailure(home, "the server does not answer", PQresultErrorMessage(result), failure, size);
        EndProbe(&p);
    }
    const std::uint32_t status = ok ? VORN_OK : FailureOf(result);
    PQclear(result);
    return status;
}

void CloseProbe(Probe** probe) {
    if (*probe == nullptr) return;
    EndProbe(*probe);
    delete *probe;
    *probe = nullptr;
}

}  // namespace vorn
