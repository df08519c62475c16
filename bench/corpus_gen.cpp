// Writes benchmark inputs.
//   corpus_gen corpus FILE MEGABYTES: application log lines (time stamps, levels, threads,
//     classes, English and Chinese messages, JSON bodies, stack traces); about a third of
//     them hold a mobile number, an e-mail address, an identity number, an IPv4 address or a
//     credential. The same bytes for the same size on every run.
//   corpus_gen worst FILE MEGABYTES KIND: 65,535-byte lines that press one rule's worst case:
//     noat (words, no "@"), letter (one letter repeated), digits, password (the key word
//     repeated), longmail (one e-mail address whose match spans the whole line).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::mt19937_64 rng(20240501);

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
std::string pad(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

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

std::string prefix() {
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

std::string phone() { return "1" + num(3, 9) + digits(9); }
std::string email() { return pickOf(kNames) + num(1, 99) + "@" + pickOf(kDomains); }
std::string idNumber() { return digits(17) + (pick(10) == 0 ? "X" : digits(1)); }
std::string ip() { return num(1, 223) + "." + num(0, 255) + "." + num(0, 255) + "." + num(1, 254); }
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
      return "client " + ip() + " connected, port " + num(1024, 65535);
    default:
      return "login with " + credential() + " from " + ip();
  }
}

std::string json() {
  return "response body {\"orderId\":" + digits(9) + ",\"amount\":" + num(1, 9999) + "." +
         digits(2) + ",\"currency\":\"CNY\",\"items\":[{\"sku\":\"SKU-" + digits(6) +
         "\",\"qty\":" + num(1, 9) + "}],\"status\":\"PAID\",\"remark\":\"" + pickOf(kChinese) +
         "\"}";
}

void writeCorpus(std::FILE* f, long long bytes) {
  long long written = 0;
  while (written < bytes) {
    std::string line;
    const std::size_t kind = pick(30);
    if (kind < 10) {
      line = prefix() + sensitive();
    } else if (kind < 17) {
      line = prefix() + sentence(6 + static_cast<int>(pick(12)));
    } else if (kind < 21) {
      line = prefix() + pickOf(kChinese) + "，耗时 " + num(1, 900) + " 毫秒";
    } else if (kind < 25) {
      line = prefix() + json();
    } else if (kind < 26) {
      line = prefix() + "java.lang.IllegalStateException: " + sentence(5);
    } else {
      line = "\tat " + className() + ".handle(" + pickOf(kKinds) + ".java:" + num(20, 900) + ")";
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
    written += static_cast<long long>(line.size());
  }
}

std::string worstLine(std::string_view kind) {
  constexpr std::size_t kLine = 65535;
  std::string s;
  if (kind == "noat") {
    while (s.size() < kLine) s += pickOf(kWords) + " ";
  } else if (kind == "letter") {
    s.assign(kLine, 'a');
  } else if (kind == "digits") {
    s = digits(kLine);
  } else if (kind == "password") {
    while (s.size() < kLine) s += "password";
  } else if (kind == "longmail") {
    const std::string tail = "@example.com";
    while (s.size() + tail.size() < kLine) s += pickOf(kWords) + " ";
    s.resize(kLine - tail.size());
    s += tail;
  }
  s.resize(kLine);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: corpus_gen corpus FILE MB | worst FILE MB KIND\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  const long long bytes = std::atoll(argv[3]) * 1000 * 1000;
  if (mode == "corpus") {
    writeCorpus(f, bytes);
  } else {
    const std::string line = worstLine(argc > 4 ? argv[4] : "");
    for (long long w = 0; w < bytes; w += static_cast<long long>(line.size()) + 1) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fputc('\n', f);
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
