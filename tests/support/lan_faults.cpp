#include "lan_faults.h"

#include <signal.h>

#include <stdexcept>

namespace test_support {
using namespace kit;

namespace {

constexpr auto kReady = std::chrono::seconds(20);    // a fault in place
constexpr auto kUndone = std::chrono::seconds(20);   // a fault taken away
constexpr auto kMargin = std::chrono::seconds(30);   // a holder's hard deadline beyond its fault's time
constexpr const char* kTable = "kit_fault";          // the nftables table of a fault

std::string seconds_of(std::chrono::milliseconds d) { return std::to_string(static_cast<double>(d.count()) / 1000.0); }

// Puts the rules ($1) in place, takes them away after $2 seconds or on SIGTERM.
constexpr const char* kNftScript = R"(set -e
printf '%s\n' "$1" | nft -f -
trap 'nft delete table inet kit_fault; echo "fault off" >&2; exit 0' TERM
echo "fault on" >&2
sleep "$2" &
wait $!
nft delete table inet kit_fault
echo "fault off" >&2
)";

// The rules of a fault: `verdict` applied to every packet in and out but the loopback's.
std::string rules_for(const std::string& verdict)
{
    return std::string("table inet ") + kTable + " {\n"
           "  chain in { type filter hook input priority -300; iif lo accept; " + verdict + "; }\n"
           "  chain out { type filter hook output priority -300; oif lo accept; " + verdict + "; }\n"
           "}";
}

// The host's link re-made through VDE: its address moved from eth0 to a tap of a switch
// in its namespace, joined by wirefilter to a switch whose tap is a port of the LAN's
// bridge; put back on eth0 after $5 seconds or on SIGTERM. $1 the host's network
// namespace, $2 the LAN's, $3 a folder for the switches' sockets, $4 the delay (ms),
// $6 the host's address, $7 the LAN side's tap name. The tap takes eth0's MAC address, so
// the LAN's neighbour caches stay right; eth0 is down meanwhile, so that the bridge
// learns the address on the tap's port alone.
constexpr const char* kDelayScript = R"(set -e
H=$1 L=$2 D=$3 DELAY=$4 LAST=$5 ADDR=$6 TAP=$7
mac=$(nsenter --net="$H" ip -o link show eth0 | sed 's/.*link\/ether \([^ ]*\).*/\1/')
mkfifo "$D/in"
# Each reads a console on standard input and ends at its end: a FIFO open for writing
# too never ends.
nsenter --net="$H" vde_switch -s "$D/host.ctl" -t kit-delay <>"$D/in" >"$D/host.log" 2>&1 &
pids=$!
nsenter --net="$L" vde_switch -s "$D/lan.ctl" -t "$TAP" <>"$D/in" >"$D/lan.log" 2>&1 &
pids="$pids $!"
restore() {
  trap - TERM
  kill $pids 2>/dev/null || true
  wait $pids 2>/dev/null || true
  nsenter --net="$H" ip link set eth0 up
  nsenter --net="$H" ip addr replace "$ADDR/24" dev eth0
  echo "delay off" >&2
}
trap 'restore; exit 0' TERM
n=0
until nsenter --net="$H" ip link show kit-delay >/dev/null 2>&1 && nsenter --net="$L" ip link show "$TAP" >/dev/null 2>&1 \
      && [ -S "$D/host.ctl/ctl" ] && [ -S "$D/lan.ctl/ctl" ]; do
  n=$((n + 1)); [ $n -lt 200 ] || { echo "the VDE switches did not start" >&2; restore; exit 1; }
  sleep 0.05
done
wirefilter -v "$D/host.ctl:$D/lan.ctl" -d "$DELAY" <>"$D/in" >"$D/wirefilter.log" 2>&1 &
pids="$pids $!"
nsenter --net="$H" sh -c "ip addr del $ADDR/24 dev eth0 && ip link set eth0 down && ip link set kit-delay address $mac \
  && ip addr add $ADDR/24 dev kit-delay && ip link set kit-delay up"
nsenter --net="$L" ip link set "$TAP" master br0 up
echo "delay on" >&2
sleep "$LAST" &
wait $!
restore
)";

}  // namespace

NftFault::NftFault(TestHost& host, const std::string& rules, std::chrono::milliseconds lasting) : host_(host)
{
    ChildOptions o;
    o.argv = host.in_network({"sh", "-c", kNftScript, "nft-fault", rules, seconds_of(lasting)});
    o.hard_timeout = lasting + kMargin;
    holder_ = std::make_unique<Child>(o);
    if (!holder_->wait_for_stderr("fault on", kReady))
        throw std::runtime_error("the fault's nftables rules were not taken: " + holder_->stderr_text());
}

NftFault::~NftFault() { lift(); }

bool NftFault::active()
{
    return run(host_.in_network({"nft", "list", "table", "inet", kTable}), std::chrono::seconds(10)).status.code == 0;
}

bool NftFault::wait_lifted(std::chrono::milliseconds timeout)
{
    return holder_->wait_exit(timeout).has_value() && !active();
}

void NftFault::lift()
{
    if (holder_->running()) {
        holder_->signal(SIGTERM);
        holder_->wait_exit(kUndone, false);
    }
    holder_->kill_now();
    // Taken away here too if the holder ended before it could (its deadline).
    if (active()) run(host_.in_network({"nft", "delete", "table", "inet", kTable}), std::chrono::seconds(10));
}

std::unique_ptr<NftFault> link_down(TestHost& host, std::chrono::milliseconds lasting)
{
    return std::make_unique<NftFault>(host, rules_for("drop"), lasting);
}

std::unique_ptr<NftFault> packet_loss(TestHost& host, int percent, std::chrono::milliseconds lasting)
{
    return std::make_unique<NftFault>(host, rules_for("numgen random mod 100 < " + std::to_string(percent) + " drop"), lasting);
}

LinkDelay::LinkDelay(TestLan& lan, TestHost& host, std::chrono::milliseconds delay, std::chrono::milliseconds lasting)
    : dir_(std::make_unique<TempDir>("kit-delay"))
{
    const std::string& address = host.address();
    const std::string tap = "delay" + address.substr(address.rfind('.') + 1);
    ChildOptions o;
    o.argv = {"sh", "-c", kDelayScript, "link-delay", host.network_namespace(), lan.network_namespace(), dir_->path(),
              std::to_string(delay.count()), seconds_of(lasting), address, tap};
    o.hard_timeout = lasting + kMargin;
    holder_ = std::make_unique<Child>(o);
    if (!holder_->wait_for_stderr("delay on", kReady))
        throw std::runtime_error("the delayed link was not made: " + holder_->stderr_text());
}

LinkDelay::~LinkDelay()
{
    if (holder_->running()) {
        holder_->signal(SIGTERM);
        holder_->wait_exit(kUndone, false);
    }
    holder_->kill_now();
}

FullSpool::FullSpool(TestHost& host, std::string folder) : host_(host), folder_(std::move(folder))
{
    // The fill ends at ENOSPC (dd's status 1); anything else is a failure.
    const std::string script = "mkdir -p \"$1\" && mount -t tmpfs -o size=64k,mode=0755 kit-full-spool \"$1\" && "
                               "{ dd if=/dev/zero of=\"$1/.fill\" bs=4k 2>/dev/null; [ $? -eq 1 ]; }";
    const RunResult r = host_.run({"sh", "-c", script, "full-spool", folder_}, std::chrono::seconds(30));
    if (r.status.code != 0) throw std::runtime_error("the full spool at " + folder_ + " was not made: " + r.status.describe() + " " + r.err);
}

FullSpool::~FullSpool() { host_.run({"umount", "-l", folder_}, std::chrono::seconds(30)); }

}  // namespace test_support
