// Writes benchmark inputs, in 1 MiB writes (a file written in small pieces costs the kernel
// more to read back, which would flatter every figure measured against a copy of it).
//   corpus_gen corpus FAMILY FILE MEGABYTES [crlf]: log lines of one family, each ended by a
//     line feed, or with "crlf" by a carriage return and a line feed. The same lines for the
//     same family and size on every run, with either line end. The families:
//       access  a web server's access log: a client IPv4 address on every line, dotted
//               browser versions, now and then a query holding an e-mail address
//       java    a coordination service's Java log: object ids with "@" (`Foo@1a2b3c`), thread
//               names with addresses and ports, `user@host` without a dot-domain, session ids
//               in hex, stack traces; a real e-mail address on about one line in 2,000
//       hdfs    a distributed file system's log: signed 19-digit block ids, long digit runs
//               (sizes, task ids), several addresses with ports on a line
//       syslog  a server's syslog: SSH logins (accepted, failed, invalid users), PAM lines
//               with "key= value" fields, cron and mail lines
//       mixed   application log lines (time stamps, levels, threads, classes, English and
//               Chinese messages, JSON bodies, stack traces); about a third of them hold a
//               mobile number, an e-mail address, an identity number, an IPv4 address or a
//               credential
//   corpus_gen worst FILE MEGABYTES KIND: 65,535-byte lines (the longest a line may be) that
//     press one rule's search: see worstLine() for the kinds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::mt19937_64 rng;

std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
template <typename T>
const T& pickOf(const std::vector<T>& v) {
  return v[pick(v.size())];
}
std::string num(int lo, int hi) { return std::to_string(lo + static_cast<int>(pick(hi - lo + 1))); }
std::string digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + pick(10)));
  return s;
}
std::string hex(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back("0123456789abcdef"[pick(16)]);
  return s;
}
std::string pad(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}
// A one-in-n chance.
bool chance(std::size_t n) { return pick(n) == 0; }

// Collects lines and writes them out 1 MiB at a time.
class Output {
 public:
  Output(int fd, bool crlf) : fd_(fd), crlf_(crlf) { buf_.reserve(kBlock + 65536 + 2); }
  // Adds `line` and its line end; the line's length with the line end.
  std::size_t line(std::string_view line) {
    buf_ += line;
    if (crlf_) buf_.push_back('\r');
    buf_.push_back('\n');
    if (buf_.size() >= kBlock) flush(kBlock);
    return line.size() + (crlf_ ? 2 : 1);
  }
  bool finish() {
    flush(0);
    return ok_;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  // Writes whole blocks of `block` bytes, or everything with 0.
  void flush(std::size_t block) {
    std::size_t done = 0;
    while (ok_ && buf_.size() - done >= (block ? block : 1)) {
      const std::size_t n = block ? block : buf_.size() - done;
      ok_ = ::write(fd_, buf_.data() + done, n) == static_cast<ssize_t>(n);
      done += n;
    }
    buf_.erase(0, done);
  }
  int fd_;
  bool crlf_;
  bool ok_ = true;
  std::string buf_;
};

std::string ipv4() {
  return num(1, 223) + "." + num(0, 255) + "." + num(0, 255) + "." + num(1, 254);
}
std::string privateIp() { return "10." + num(0, 255) + "." + num(0, 255) + "." + num(1, 254); }

// ---- mixed: application logs ----------------------------------------------------------------

const std::vector<std::string> kLevels = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
const std::vector<std::string> kPackages = {"order",   "user",      "payment", "auth",
                                            "gateway", "inventory", "notify"};
const std::vector<std::string> kKinds = {"Service", "Controller", "Repository",
                                         "Client",  "Handler",    "Scheduler"};
const std::vector<std::string> kWords = {
    "request", "completed", "user", "session",    "cache", "miss",    "retry",   "timeout",
    "order",   "created",   "for",  "the",        "with",  "status",  "payment", "queue",
    "message", "delivered", "in",   "ms",         "batch", "records", "loaded",  "from",
    "remote",  "service",   "took", "connection", "pool",  "active",  "idle",    "waiting"};
const std::vector<std::string> kChinese = {
    "用户登录成功",     "订单创建完成，等待支付", "库存扣减失败，准备重试", "支付回调已处理",
    "短信验证码已发送", "会员积分已更新",         "请求参数校验未通过",     "数据同步任务开始执行"};
const std::vector<std::string> kNames = {"alice",     "bob.li",  "wang_wei", "zhang.san",
                                         "chen-jing", "support", "noreply",  "li.na+test"};
const std::vector<std::string> kDomains = {"example.com", "corp.example.cn", "mail.qq.com",
                                           "163.com",     "outlook.com",     "EXAMPLE.ORG"};

std::string className() {
  const std::string& p = pickOf(kPackages);
  std::string cap = p;
  cap[0] = static_cast<char>(cap[0] - 32);
  return "com.example." + p + "." + cap + pickOf(kKinds);
}

std::string mixedPrefix() {
  static int second = 0;
  ++second;
  const int s = second / 40;
  std::string thread;
  switch (pick(4)) {
    case 0:
      thread = "main";
      break;
    case 1:
      thread = "http-nio-8080-exec-" + num(1, 200);
      break;
    case 2:
      thread = "pool-" + num(1, 8) + "-thread-" + num(1, 32);
      break;
    default:
      thread = "scheduler-" + num(1, 4);
      break;
  }
  return "2024-05-" + pad(1 + s / 86400 % 28, 2) + " " + pad(s / 3600 % 24, 2) + ":" +
         pad(s / 60 % 60, 2) + ":" + pad(s % 60, 2) + "." + pad(static_cast<int>(pick(1000)), 3) +
         " " + pickOf(kLevels) + " [" + thread + "] " + className() + " - ";
}

std::string sentence(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s.push_back(' ');
    s += pick(6) == 0 ? num(1, 99999) : pickOf(kWords);
  }
  return s;
}

std::string phone() {
  std::string s = "1";  // appended, where g++ 12 warns of a false overlap in "1" + std::string
  s += num(3, 9);
  return s + digits(9);
}
std::string email() { return pickOf(kNames) + num(1, 99) + "@" + pickOf(kDomains); }
std::string idNumber() { return digits(17) + (pick(10) == 0 ? "X" : digits(1)); }
std::string credential() {
  const std::string value = digits(4) + "abXY" + digits(4);
  switch (pick(5)) {
    case 0:
      return "password=" + value;
    case 1:
      return "token: \"" + value + "\"";
    case 2:
      return "api_key=" + value;
    case 3:
      return "Authorization secret: " + value;
    default:
      return "{\"user\":\"u" + num(1, 9999) + "\",\"auth\":\"" + value + "\"}";
  }
}

std::string sensitive() {
  switch (pick(5)) {
    case 0:
      return "send sms to " + phone() + " code " + digits(6);
    case 1:
      return "mail sent to " + email() + " ok";
    case 2:
      return "实名认证 idCard=" + idNumber() + " 通过";
    case 3:
      return "client " + ipv4() + " connected, port " + num(1024, 65535);
    default:
      return "login with " + credential() + " from " + ipv4();
  }
}

std::string json() {
  return "response body {\"orderId\":" + digits(9) + ",\"amount\":" + num(1, 9999) + "." +
         digits(2) + ",\"currency\":\"CNY\",\"items\":[{\"sku\":\"SKU-" + digits(6) +
         "\",\"qty\":" + num(1, 9) + "}],\"status\":\"PAID\",\"remark\":\"" + pickOf(kChinese) +
         "\"}";
}

std::string mixedLine() {
  const std::size_t kind = pick(30);
  if (kind < 10) return mixedPrefix() + sensitive();
  if (kind < 17) return mixedPrefix() + sentence(6 + static_cast<int>(pick(12)));
  if (kind < 21) return mixedPrefix() + pickOf(kChinese) + "，耗时 " + num(1, 900) + " 毫秒";
  if (kind < 25) return mixedPrefix() + json();
  if (kind < 26) return mixedPrefix() + "java.lang.IllegalStateException: " + sentence(5);
  return "\tat " + className() + ".handle(" + pickOf(kKinds) + ".java:" + num(20, 900) + ")";
}

// ---- access: a web server's access log ------------------------------------------------------

const std::vector<std::string> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::vector<std::string> kPaths = {
    "/",           "/index.html",        "/api/v1/orders/", "/api/v1/users/", "/static/js/app.",
    "/images/p/",  "/search?q=shoes&p=", "/cart/add?sku=",  "/login",         "/wp-login.php",
    "/favicon.ico"};
const std::vector<std::string> kAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.1 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.1.2 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "curl/7.68.0",
    "python-requests/2.31.0",
    "Java/1.8.0_151"};

std::string accessLine() {
  static int second = 0;
  const int s = ++second / 25;
  std::string client = chance(8) ? privateIp() : ipv4();
  std::string path = pickOf(kPaths);
  if (path.back() == '/' || path.back() == '=' || path.back() == '.') path += digits(1 + pick(7));
  if (path.ends_with("app.")) path += hex(8) + ".js";
  if (chance(400))
    path = "/newsletter/subscribe?email=" + pickOf(kNames) + "%40" + pickOf(kDomains);
  if (chance(300)) path = "/account/confirm?user=" + email();
  const std::string method = chance(5) ? "POST" : "GET";
  const std::string status =
      chance(10) ? pickOf(std::vector<std::string>{"404", "302", "500"}) : "200";
  const std::string user = chance(30) ? pickOf(kNames) : "-";
  std::string line = client + " - " + user + " [" + pad(1 + s / 86400 % 28, 2) +
                     "/Dec/2026:" + pad(s / 3600 % 24, 2) + ":" + pad(s / 60 % 60, 2) + ":" +
                     pad(s % 60, 2) + " +0800] \"" + method + " " + path + " HTTP/1.1\" " + status +
                     " " + num(0, 99999) + " \"" +
                     (chance(3) ? "-" : "https://www.example.com" + pickOf(kPaths)) + "\" \"" +
                     pickOf(kAgents) + "\"";
  if (chance(4)) line += " rt=0." + digits(3) + " upstream=" + privateIp() + ":8080";
  if (chance(6)) line += " xff=\"" + ipv4() + ", " + privateIp() + "\"";
  return line;
}

// ---- java: a coordination service's log -----------------------------------------------------

const std::vector<std::string> kJavaClasses = {"QuorumPeer",
                                               "NIOServerCnxn",
                                               "ZooKeeperServer",
                                               "FileTxnSnapLog",
                                               "Learner",
                                               "QuorumCnxManager$RecvWorker",
                                               "QuorumCnxManager$SendWorker",
                                               "FastLeaderElection",
                                               "PrepRequestProcessor",
                                               "CommitProcessor"};
const std::vector<std::string> kHosts = {"hadoop", "root", "zk", "admin", "deploy", "hdfs"};

std::string javaObject() {
  switch (pick(4)) {
    case 0:
      return "org.apache.zookeeper.server.quorum.QuorumPeer$QuorumServer@" + hex(8);
    case 1:
      return "java.lang.Object@" + hex(6);
    case 2:
      return "org.apache.zookeeper.ClientCnxn$Packet@" + hex(7);
    default:
      return "sun.nio.ch.SelectionKeyImpl@" + hex(8);
  }
}

std::string javaLine() {
  static int second = 0;
  const int s = ++second / 30;
  if (chance(12)) {
    return "\tat org.apache.zookeeper.server." + pickOf(kJavaClasses) + ".run(" +
           pickOf(kJavaClasses) + ".java:" + num(20, 900) + ")";
  }
  const std::string& cls = pickOf(kJavaClasses);
  std::string thread;
  switch (pick(5)) {
    case 0:
      thread = "NIOServerCxn.Factory:0.0.0.0/0.0.0.0:2181:NIOServerCnxnFactory@" + num(100, 999);
      break;
    case 1:
      thread = "SendWorker:" + digits(12) + ":" + cls + "@" + num(100, 999);
      break;
    case 2:
      thread = "main-SendThread(" + privateIp() + ":2181):ClientCnxn$SendThread@" + num(100, 999);
      break;
    case 3:
      thread = "ProcessThread(sid:" + num(1, 5) + " cport:-1)::" + cls + "@" + num(100, 999);
      break;
    default:
      thread = "CommitProcessor:" + num(1, 5) + ":" + cls + "@" + num(100, 999);
      break;
  }
  std::string msg;
  switch (pick(9)) {
    case 0:
      msg = "Accepted socket connection from /" + privateIp() + ":" + num(1024, 65535);
      break;
    case 1:
      msg = "Established session 0x" + hex(15) + " with negotiated timeout " + num(5, 40) +
            "000 for client /" + privateIp() + ":" + num(1024, 65535);
      break;
    case 2:
      msg = "Processed session termination for sessionid: 0x" + hex(15);
      break;
    case 3:
      msg = "Notification: " + num(1, 5) + " (n.leader), 0x" + hex(9) + " (n.zxid), 0x" + hex(1) +
            " (n.round), LOOKING (n.state), " + num(1, 5) + " (n.sid), 0x" + hex(1) +
            " (n.peerEPoch), FOLLOWING (my state)";
      break;
    case 4:
      msg = "Interrupted while waiting for message on queue " + javaObject();
      break;
    case 5:
      msg = "Closed socket connection for client /" + privateIp() + ":" + num(1024, 65535) +
            " which had sessionid 0x" + hex(15);
      break;
    case 6:
      msg = "Connection request from " + pickOf(kHosts) + "@" + pickOf(kHosts) + "-node" +
            num(1, 40) + " handled by " + javaObject();
      break;
    case 7:
      msg = "Have smaller server identifier, so dropping the connection: (" + num(1, 5) + ", " +
            num(1, 5) + ") @" + num(100, 999) + "]";
      break;
    default:
      msg = "Snapshotting: 0x" + hex(9) + " to /var/lib/zookeeper/version-2/snapshot." + hex(9);
      break;
  }
  if (chance(2000)) msg += " notify " + email();
  return "2026-12-" + pad(1 + s / 86400 % 28, 2) + " " + pad(s / 3600 % 24, 2) + ":" +
         pad(s / 60 % 60, 2) + ":" + pad(s % 60, 2) + "," + pad(static_cast<int>(pick(1000)), 3) +
         " - " + pickOf(kLevels) + " [" + thread + "] - " + msg;
}

// ---- hdfs: a distributed file system's log --------------------------------------------------

std::string blockId() {
  return "blk_" + std::string(chance(2) ? "-" : "") + num(1, 9) + digits(18);
}
std::string dataNode() { return "10.25" + num(0, 1) + "." + num(0, 255) + "." + num(1, 254); }

std::string hdfsLine() {
  static int second = 0;
  const int s = ++second / 60;
  const std::string prefix = "0811" + pad(9 + s / 86400 % 20, 2) + " " + pad(s / 3600 % 24, 2) +
                             pad(s / 60 % 60, 2) + pad(s % 60, 2) + " " + num(1, 9999) + " " +
                             (chance(20) ? "WARN" : "INFO") + " ";
  switch (pick(7)) {
    case 0:
      return prefix + "dfs.DataNode$PacketResponder: PacketResponder " + num(0, 2) + " for block " +
             blockId() + " terminating";
    case 1:
      return prefix + "dfs.DataNode$DataXceiver: Receiving block " + blockId() + " src: /" +
             dataNode() + ":" + num(1024, 65535) + " dest: /" + dataNode() + ":50010";
    case 2:
      return prefix +
             "dfs.FSNamesystem: BLOCK* NameSystem.addStoredBlock: blockMap updated: " + dataNode() +
             ":50010 is added to " + blockId() + " size " + num(1, 67108864);
    case 3:
      return prefix + "dfs.FSNamesystem: BLOCK* NameSystem.allocateBlock: " +
             "/user/root/rand/_temporary/_task_2008110920" + digits(2) + "_0001_m_" + digits(6) +
             "_0/part-" + digits(5) + ". " + blockId();
    case 4:
      return prefix + "dfs.DataNode$PacketResponder: Received block " + blockId() + " of size " +
             num(1, 67108864) + " from /" + dataNode();
    case 5:
      return prefix + "dfs.FSNamesystem: BLOCK* NameSystem.delete: " + blockId() +
             " is added to invalidSet of " + dataNode() + ":50010";
    default:
      return prefix + "dfs.DataBlockScanner: Verification succeeded for " + blockId();
  }
}

// ---- syslog: SSH logins and friends ---------------------------------------------------------

const std::vector<std::string> kUsers = {"root",  "admin", "test", "oracle",   "ubuntu",   "git",
                                         "user1", "guest", "pi",   "postgres", "webmaster"};

std::string syslogLine() {
  static int second = 0;
  const int s = ++second / 20;
  const std::string prefix = "Dec " + pad(1 + s / 86400 % 28, 2) + " " + pad(s / 3600 % 24, 2) +
                             ":" + pad(s / 60 % 60, 2) + ":" + pad(s % 60, 2) + " LabSZ ";
  const std::string sshd = prefix + "sshd[" + num(1000, 32000) + "]: ";
  const std::string& user = pickOf(kUsers);
  const std::string from = ipv4();
  switch (pick(13)) {
    case 0:
      return sshd + "Accepted password for " + user + " from " + from + " port " +
             num(1024, 65535) + " ssh2";
    case 1:
    case 2:
      return sshd + "Failed password for invalid user " + user + " from " + from + " port " +
             num(1024, 65535) + " ssh2";
    case 3:
      return sshd + "Failed password for " + user + " from " + from + " port " + num(1024, 65535) +
             " ssh2";
    case 4:
      return sshd + "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh " +
             "ruser= rhost=" + from + (chance(2) ? "  user=" + user : "");
    case 5:
      return sshd + "Invalid user " + user + " from " + from;
    case 6:
      return sshd + "input_userauth_request: invalid user " + user + " [preauth]";
    case 7:
      return sshd + "Received disconnect from " + from + ": 11: Bye Bye [preauth]";
    case 8:
      return sshd + "reverse mapping checking getaddrinfo for " + num(1, 223) + "-" + num(0, 255) +
             "-" + num(0, 255) + "-" + num(1, 254) + ".static.example.net [" + from +
             "] failed - POSSIBLE BREAK-IN ATTEMPT!";
    case 9:
      return sshd + "Connection closed by " + from + " [preauth]";
    case 10:
      return sshd + "pam_unix(sshd:session): session opened for user " + user + " by (uid=0)";
    case 11:
      return prefix + "CRON[" + num(1000, 32000) + "]: pam_unix(cron:session): session closed " +
             "for user " + user;
    default:
      return prefix + "postfix/smtpd[" + num(1000, 32000) + "]: " +
             (chance(10) ? "NOQUEUE: reject: RCPT from unknown[" + from +
                               "]: 554 5.7.1 Relay access denied; from=<" + email() + "> to=<" +
                               email() + "> proto=ESMTP helo=<" + user + ">"
                         : "connect from unknown[" + from + "]");
  }
}

// ---- worst-case lines -----------------------------------------------------------------------

// A 65,535-byte line of the kind:
//   noat       words, no "@"                     letter    one letter repeated
//   digits     one digit run (phone, id)         digits14  14-digit runs, each ended by "-"
//   phones     mobile numbers, blank-separated   ats       "Foo@1a2b3c user@host" repeated
//   atdomain   "a@b.cd" (a domain, but one character in front of the "@")
//   longlocal  letters up to "@host" at the very end (one long run in front of an "@")
//   longmail   words and "@example.com" at the end (one match spanning the whole line)
//   dotted     "10.20.30.40.50..." (one long chain of dotted numbers)
//   password   the key word repeated, no separator
//   seps       "end: and= " repeated (separators behind letters key words end in)
//   keynoval   "password=," repeated (key word and separator, never a value)
std::string worstLine(std::string_view kind) {
  constexpr std::size_t kLine = 65535;
  std::string s;
  auto repeat = [&](auto next) {
    while (s.size() < kLine) s += next();
  };
  if (kind == "noat") {
    repeat([] { return pickOf(kWords) + " "; });
  } else if (kind == "letter") {
    s.assign(kLine, 'a');
  } else if (kind == "digits") {
    s = digits(kLine);
  } else if (kind == "digits14") {
    repeat([] { return digits(14) + "-"; });
  } else if (kind == "phones") {
    repeat([] { return phone() + " "; });
  } else if (kind == "ats") {
    repeat([] { return "Foo@" + hex(6) + " " + pickOf(kHosts) + "@" + pickOf(kHosts) + " "; });
  } else if (kind == "atdomain") {
    repeat([] { return std::string(" a@b.cd"); });
  } else if (kind == "longlocal") {
    s.assign(kLine - 5, 'a');
    s += "@host";
  } else if (kind == "longmail") {
    const std::string tail = "@example.com";
    repeat([] { return pickOf(kWords) + " "; });
    s.resize(kLine - tail.size());
    s += tail;
  } else if (kind == "dotted") {
    repeat([] { return num(0, 255) + "."; });
  } else if (kind == "password") {
    repeat([] { return std::string("password"); });
  } else if (kind == "seps") {
    repeat([] { return std::string("end: and= "); });
  } else if (kind == "keynoval") {
    repeat([] { return std::string("password=,"); });
  } else {
    return {};
  }
  s.resize(kLine);
  return s;
}

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool corpus = mode == "corpus" && (argc == 5 || argc == 6);
  if (!corpus && !(mode == "worst" && argc == 5)) {
    std::fprintf(stderr,
                 "usage: corpus_gen corpus access|java|hdfs|syslog|mixed FILE MB [crlf]\n"
                 "       corpus_gen worst FILE MB KIND\n");
    return 2;
  }
  const std::string family = corpus ? argv[2] : "";
  const char* path = argv[corpus ? 3 : 2];
  const long long bytes = std::atoll(argv[corpus ? 4 : 3]) * 1000 * 1000;
  std::string (*next)() = nullptr;
  std::string worst;
  if (corpus) {
    const std::vector<std::pair<std::string, std::string (*)()>> families = {
        {"mixed", mixedLine},
        {"access", accessLine},
        {"java", javaLine},
        {"hdfs", hdfsLine},
        {"syslog", syslogLine}};
    for (std::size_t i = 0; i < families.size(); ++i) {
      if (families[i].first == family) {
        next = families[i].second;
        rng.seed(20240501 + i);
      }
    }
    if (!next) return std::fprintf(stderr, "unknown family %s\n", family.c_str()), 2;
  } else {
    rng.seed(20240501);
    worst = worstLine(argv[4]);
    if (worst.empty()) return std::fprintf(stderr, "unknown kind %s\n", argv[4]), 2;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return fail(path);
  Output out(fd, corpus && argc == 6 && std::string_view(argv[5]) == "crlf");
  for (long long written = 0; written < bytes;) {
    written += static_cast<long long>(out.line(next ? next() : worst));
  }
  const bool ok = out.finish();
  if (::close(fd) != 0 || !ok) return fail(path);
  return 0;
}
