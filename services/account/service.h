// The account and generation service: accounts, points, routes, generation
// tasks, relay personalities and the test control interface. Transport-free:
// the HTTP layer (http.cpp) hands every request to `Service::handle`.
#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db.h"
#include "attempt_limits.h"

namespace mivo::account {

using json = nlohmann::json;

struct Config {
  int port = 8787;
  std::string dataDir;
  bool testControl = false;
  bool devSession = false;
  std::vector<std::string> relayKeys;
  // Workers of any kind of work; short work has one place more when they are all busy.
  int workers = 4;
  int64_t signUpGrant = 1000;
};

struct Request {
  std::string method;
  std::string path;  // without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Parts of a multipart form (relay uploads).
  struct FormPart {
    std::string name, filename, contentType, content;
  };
  std::vector<FormPart> form;
  // The peer's port: lets a cut-off find its connection.
  int remotePort = 0;
  std::string header(const std::string& lowerName) const;
};

// A media file that an answer streams from disk a piece at a time; closed with its last holder.
struct MediaFile {
  int fd = -1;
  uint64_t size = 0;
  MediaFile(int fd, uint64_t size) : fd(fd), size(size) {}
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
};

struct Reply {
  int status = 200;
  json body = json::object();
  // Media and raw relay audio: bytes (or a file) with their type instead of JSON.
  std::optional<std::string> bytes;
  std::shared_ptr<const MediaFile> file;
  std::string contentType;
  std::map<std::string, std::string> headers;
  // The connection is dropped instead of answered (test control).
  bool cutOff = false;
};

Reply jsonError(int status, const std::string& code, const std::string& message);

// Writes the service's log lines (stderr); never given secrets.
void logLine(const std::string& text);

// The app's own page (mivo://app) and the loopback development origins.
bool isAppOrigin(const std::string& origin);

class Service {
 public:
  explicit Service(Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void startWorkers();
  // Stops taking work: waiting requests answer at once, held answers go on, workers end
  // at their next step (their work is taken up again at the next start).
  void beginStop();
  void stopWorkers();
  // Waits up to `timeoutMs` until no request is in a handler.
  bool waitAnswers(int timeoutMs);
  Reply handle(const Request& req);
  // The largest body a request takes (413 above it), for every method; 0 when no route
  // takes a body there (its body is never read).
  size_t bodyLimit(const std::string& method, const std::string& path) const;
  // Whether a large body may be read for this caller (an "Authorization" header value):
  // only a signed-in account or a relay key sends more than the small limit.
  bool mayReadLargeBody(const std::string& method, const std::string& path, const std::string& authorization);

  // Administrator: credits points to an account; answers the balance or an error text.
  std::string grantPoints(const std::string& account, int64_t points, int64_t* balanceOut);
  const Config& config() const { return config_; }
  void setPort(int port) { config_.port = port; }
  std::string origin() const { return "http://localhost:" + std::to_string(config_.port); }

  // For tests: waits until no task is queued or running.
  bool waitIdle(int timeoutMs);

 private:
  struct Account {
    std::string id, account;
    int64_t balance = 0;
    bool disabled = false;
  };
  struct Caller {
    std::optional<Account> account;
    std::string tokenHash;
    std::string subject;  // whose faults apply: "t:<token hash>" or "k:<key hash>"
    std::string owner;    // whose operations: account id or "relay:<key hash>"
    bool relay = false;
  };
  struct Fault {
    std::string subject, path, method, action, code, message;
    int status = 0, times = 1;
    int64_t retryAfterMs = -1, holdMs = 30000;
    json extra;
  };

  // How the table checks a route's caller before its handler runs.
  enum class AuthRule {
    open,          // no origin check and no caller (health, media files)
    test_control,  // only while test control is on
    relay_key,     // a relay key; the relay answers an unknown key in its own wire format
    guest,         // faults apply; no account needed
    account,       // faults apply; a signed-in account that is not disabled
  };
  struct RouteCall {
    const Request& req;
    const std::vector<std::string>& seg;
    Caller& caller;
  };
  struct Route {
    std::string method;  // "" for any
    std::string pattern;  // "/api/ai/videos/:id": ":x" one segment, a last "*" the rest
    size_t body_limit = 0;  // 0: takes no body
    AuthRule auth = AuthRule::account;
    bool file_body = false;  // the body is a file in its own type, not JSON
    std::function<Reply(RouteCall&)> handler;
    bool notes_arrival = false;  // billed: its request id is noted before anything may make it wait
  };
  using RouteHandler = std::function<Reply(RouteCall&)>;
  struct ControlCall {
    const Request& req;
    json& body;
    const std::string& subject;
    const std::string& owner;
    std::optional<Reply> need_subject() const {
      if (subject.empty()) return jsonError(400, "missing_subject", "token or relayKey is required");
      return std::nullopt;
    }
  };
  RouteHandler control(std::function<Reply(ControlCall&)> handler);
  void add_control_routes();
  void add_route(Route route);
  const Route* find_route(const std::string& method, const std::vector<std::string>& seg) const;
  void add_auth_routes();
  void add_point_routes();
  void add_model_routes();
  void add_media_routes();
  void add_generation_routes();
  Reply generate(RouteCall& c, const std::string& kind);

  Reply route(const Request& req);
  std::optional<Reply> applyFault(const std::string& subject, const Request& req, bool* cutOff);
  std::optional<Reply> applyFault(const std::optional<Fault>& fault, const std::string& subject, bool* cutOff);
  std::string subjectOfControl(const json& body, std::string* owner);
  void noteMediaInputs(const std::string& accountId, const std::string& path, const json& body);
  Reply serveMedia(const Request& req, const std::string& id);

  // Refuses a state-changing call from a foreign page or with a body that is not JSON.
  std::optional<Reply> refuseForeign(const Request& req, const std::vector<std::string>& seg, const Route* route);
  // The time of the attempt limits and reset codes; test control may stop and move it.
  int64_t clockNow() const;
  // Password hashing, bounded to the cores (each hash holds 16 MB), in turns by lane (hash_lanes.h).
  std::string hashPasswordBounded(const std::string& password, const std::string& lane);
  bool verifyPasswordBounded(const std::string& password, const std::string& stored, const std::string& lane);

  std::optional<Account> accountByToken(const std::string& token, std::string* tokenHash);
  std::optional<Account> accountById(const std::string& id);
  std::optional<Account> accountByName(const std::string& name);
  json sessionAnswer(const Account& a, const std::string& token);
  std::string issueToken(const std::string& accountId);

  // Faults, held answers and cut-offs armed for a subject.
  std::optional<Fault> takeFault(const std::string& subject, const Request& req);
  void holdAnswer(const std::string& subject, int64_t ms);
  json variants(const std::string& subject);
  std::optional<std::string> nextScriptedReply(const std::string& subject);

  // Operations (billable work), idempotent per owner and request id.
  struct Submit {
    std::string kind, model, requestId, routeId;
    json request;
    int64_t points = 0;
    bool billed = true;
  };
  struct Op {
    std::string id, owner, requestId, kind, model, status, errorCode, errorMessage, routeId, chargeId;
    json request, result;
    int progress = 0;
    int64_t points = 0, balanceAfter = 0, repeats = 0;
    bool refunded = false, refundReported = false, stuck = false;
  };
  // A media file a run made; recorded with the run's result, removed when the run fails.
  struct MadeMedia {
    std::string id, mime, name;
  };
  std::optional<Op> loadOp(const std::string& id);
  std::optional<Op> loadOpByRequest(const std::string& owner, const std::string& requestId);
  // New or repeated: answers the op, or an error reply (402, 400).
  std::variant<Op, Reply> submit(const Caller& caller, Submit s, const Request& req, bool* repeated);
  // The op once it ends, or as it is when `timeoutMs` pass or the service stops.
  std::optional<Op> waitOp(const std::string& id, int timeoutMs);
  void wakeWaiters(const std::string& id);
  // `spaceWaitSince`: when the task began to wait for space, in an earlier run of the service.
  void enqueue(const Op& op, std::optional<int64_t> spaceWaitSince = std::nullopt);
  void workerLoop(bool spare);
  void runOp(const std::string& id);
  // Does the work; throws std::runtime_error on failure. The files it made are in `made`.
  json workOp(Op& op, std::vector<MadeMedia>& made);
  // About the most disk the files of this work take (0: none).
  static int64_t mediaBound(const std::string& kind, const json& request);
  // About the milliseconds of a worker this work takes on a quiet machine.
  static double workEstimateMs(const std::string& kind, const json& request);
  // Quick work that must not wait behind long renders: chats, pictures of a few million pixels
  // in all and speech of a paragraph or so. Large pictures and long texts' speech are long work.
  static bool isShortWork(const std::string& kind, const json& request);
  // Answers whether this call ended the op (false: it had ended before).
  bool finishOp(const std::string& id, bool ok, const json& result, const std::string& code, const std::string& msg,
                const std::vector<MadeMedia>& made = {});
  // Ends the op failed and refunds it. Its message is `cause` and what became of the points, one
  // sentence that reads after the app's own "图像生成失败：": "<cause>，已停止并退还点数" (or
  // "<cause>，已停止" for work that was not charged).
  bool failOp(const std::string& id, const std::string& code, const std::string& cause);
  bool endOp(const std::string& id, bool ok, const json& result, const std::string& code,
             const std::function<std::string(bool refunded)>& message, const std::vector<MadeMedia>& made);
  void refund(Op& op);
  json billingOf(const Op& op);
  // Adds billing, cost and a pending refund report to an answer of the op.
  void decorate(json& body, Op& op);
  Reply opFailure(Op& op);

  json imageAnswer(Op& op, const std::string& subject);
  json videoAnswer(Op& op);
  json musicAnswer(Op& op);
  json mediaRecord(Op& op);

  // Relays: the key and its faults are checked before the route's handler runs.
  void add_relay_routes();
  Reply relayCall(const Route& route, RouteCall& c);
  // New or repeated relay work; `listed`: the model must be one the relay lists.
  std::variant<Op, Reply> relaySubmit(RouteCall& c, const std::string& kind, const json& body, bool listed);
  std::optional<Op> relayTask(RouteCall& c, const std::string& id, const std::string& kind);
  json relayVideoStatus(Op& op, const std::string& personality);
  json relayModels(const std::string& subject);
  // The listed model of that id (trimmed); with `kind`, only one that kind's route takes.
  std::optional<json> relayModel(const std::string& subject, const std::string& id, const std::string& kind = "");

  // Request ids before their operations exist (arrivals.cpp).
  void createArrivalTable();
  // Notes the request's arrival; a refusal when its id was answered unknown before.
  std::optional<Reply> noteArrival(const Caller& caller, const Request& req);
  // A request that ended without an operation is noted as refused, with its answer's code.
  void settleArrival(const Caller& caller, const Request& req, const Reply& reply);
  // A lookup by request id: its operation, a record of a request not (yet) recorded as one,
  // nothing known (then noted, so the request arriving later is refused), or a refusal (429)
  // when the owner has given up too many ids today.
  using Lookup = std::variant<Op, json, std::monostate, Reply>;
  Lookup lookupRequest(const std::string& owner, const std::string& requestId);
  // The note of one request id: "received", "refused" (with the answer's code) or "unknown".
  struct ArrivalNote {
    std::string state, code, message;
    bool given = false;  // the compact note of a given-up id
  };
  std::optional<ArrivalNote> noteOf(const std::string& owner, const std::string& requestId);
  // Drops notes past their age and an owner's oldest refusals past the cap (at most hourly unless forced).
  void pruneArrivals(bool force);
  void capRefusals(const std::string& owner);
  // Refusals noted per owner since its notes were last cut back to the cap.
  std::mutex refusalsMutex_;
  std::map<std::string, int64_t> refusalsSinceCap_;
  // Whether given-up ids are marked when their request arrives (see createArrivalTable).
  bool givenUpMarks_ = false;
  // Test control: the state of a request id's note (of any owner), and an owner's notes aged
  // by `byMs` (one id, or all), then pruned unless `prune` is false; answers how many it keeps.
  std::optional<std::string> arrivalState(const std::string& requestId);
  std::pair<int64_t, int64_t> ageArrivals(const std::string& owner, const std::string& requestId, int64_t byMs,
                                          bool prune);
  std::atomic<int64_t> arrivalsPrunedAt_{0};
  // Set when the notes of earlier runs could not be settled at start (a full disk).
  int64_t cutOffBefore_ = 0;

  std::string storeMedia(const std::string& owner, const std::string& mime, const std::string& bytes,
                         const std::string& name);
  std::string newMediaFile(const std::string& ext, std::string* pathOut);
  // The id of a media address of this service that belongs to `owner`.
  std::optional<std::string> ownMediaId(const std::string& url, const std::string& owner);
  // Removes media files without a record and the temporaries of interrupted work.
  void sweepMedia();

  int64_t price(const std::string& kind, const std::string& model, const json& request);
  json routesFor(const std::string& model, const std::string& kind, const std::string& accountId);
  std::string selectedRoute(const std::string& model, const std::string& kind, const std::string& accountId);
  std::optional<std::string> pinnedRoute(const std::string& model, const std::string& kind, const std::string& accountId);

  Config config_;
  std::vector<Route> routes_;
  std::string mediaDir_;
  std::unique_ptr<Db> db_;

  // What the test control interface has armed or recorded; its mutex also guards the relay keys.
  struct TestControl {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Fault> faults;
    std::map<std::string, json> variants;
    std::map<std::string, std::deque<std::string>> scripts;
    std::map<std::string, std::string> last_reset_codes;
    std::map<std::string, std::deque<json>> media_inputs;
  };
  TestControl control_;
  std::vector<std::string> relayKeyHashes_;

  AttemptLimits limits_;
  std::atomic<int64_t> clockOffsetMs_{0}, clockStoppedAt_{0};
  // Verified for an unknown account, so that it answers in the time of a known one.
  std::string dummyPasswordHash_;
  // Held answers wake when all are released (a stop, or a release without a subject) or
  // when their own subject's are.
  uint64_t releaseGeneration_ = 0;
  std::map<std::string, uint64_t> subjectReleases_;

  // Work for the workers. Every worker takes work of any kind, so none waits while work does;
  // short work (chats, pictures of a few million pixels, speech of a short text) has one place
  // more, the spare, for when every worker is busy, so it never waits behind long renders. A
  // worker takes the task of the owners with the fewest tasks running (one caller's batch holds
  // another's work up by one task at most), among them the one that would end first if the
  // workers were shared evenly among the owners with work (`tag`), not the earliest to arrive.
  struct Queued {
    uint64_t seq = 0;
    std::string id, owner;
    bool shortWork = false;
    int64_t need = 0;  // the disk its media take (mediaBound)
    double tag = 0;    // its end in the owners' even share of the workers (virtualMs_)
    // Since it first waited for space (ms of the wall clock, kept with the op across restarts),
    // and how long it may wait in all before it is refunded.
    std::optional<int64_t> waitingSince;
    int64_t spaceWaitMs = 0;
    std::string givenUp;  // why it is ended and refunded instead of run (the disk)
  };
  // Work that met a full disk, taken up again once there is space, or refunded when its media
  // could never fit or it waited too long (queueMutex_).
  std::vector<Queued> parked_;
  std::chrono::steady_clock::time_point parkedRetryAt_;
  void park(Queued task);  // under queueMutex_
  void takeUpParked();
  std::mutex queueMutex_;
  std::condition_variable queueCv_, doneCv_;
  std::deque<Queued> queue_;
  uint64_t queueSeq_ = 0;
  int running_ = 0, workersBusy_ = 0, workerCount_ = 1;
  std::map<std::string, int> runningByOwner_;
  // The even share: each owner with work queued or running, its tasks and the end of its last
  // one; `virtualMs_` is the work each of them would have had done by now (queueMutex_).
  struct Share {
    int tasks = 0;
    double lastEnd = 0;
  };
  std::map<std::string, Share> shares_;
  double virtualMs_ = 0;
  std::chrono::steady_clock::time_point virtualAt_ = std::chrono::steady_clock::now();
  void joinShare(Queued& task, double estimateMs);  // under queueMutex_; estimateMs < 0: keeps its tag
  void leaveShare(const std::string& owner);
  // Whether the wait for space is kept with the op (a data folder made before it could not take
  // the column on a full disk: then in memory until the next start).
  bool spaceWaitsKept_ = false;
  // The disk the running work's media may still take: new work starts only where its own
  // fits beside them and the share kept free (queueMutex_).
  int64_t reservedBytes_ = 0;
  bool roomFor(int64_t need) const;
  // Under queueMutex_: the next task this worker takes, or none.
  std::optional<Queued> takeNext(bool spare);
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
  // Requests waiting on an op: its end wakes only them and hands them the op it read once.
  struct Waiters {
    std::condition_variable cv;
    int users = 0;
    bool ended = false;
    std::optional<Op> op;
  };
  std::mutex waitMutex_;
  std::map<std::string, std::shared_ptr<Waiters>> waiters_;
  std::atomic<int> handling_{0};
};

}  // namespace mivo::account
