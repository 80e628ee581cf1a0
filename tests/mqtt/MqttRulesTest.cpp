// The rules of what is published, without a broker: each message's topic and payload for every kind of
// poll, the addresses, prefixes and names a user may give, the bounded queue, and the port and
// configuration lines that name converters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli/ConfigFile.h"
#include "mqtt/Addressing.h"
#include "mqtt/Messages.h"
#include "mqtt/SampleQueue.h"

namespace {

using Json = nlohmann::json;
using mqtt::Quality;

// 2024-05-01T12:00:00.123Z
constexpr int64_t kTime = 1714564800123;

mqtt::ConverterDescription boiler() {
    mqtt::ConverterDescription d;
    d.name = "boiler";
    for (std::size_t i = 0; i < 8; ++i) {
        d.sources[i] = "command " + std::to_string(i < 4 ? 1 : 2) + " data " + std::to_string(2 + 4 * i);
        d.polled[i] = i < 4;
    }
    d.units[0] = "kPa";
    d.units[1] = "\xB0" "C\xFF"; // bytes that are no UTF-8
    return d;
}

mqtt::SampleEntry entry(Quality quality, std::vector<float> values = {}) {
    mqtt::SampleEntry e;
    e.timeMs = kTime;
    e.quality = quality;
    for (std::size_t i = 0; i < values.size(); ++i) {
        e.values[i] = values[i];
    }
    return e;
}

TEST(MqttRules, EachPollIsAMessagePerVariableWithItsQualityAndNeverAZeroForAMissedOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {101.3f, 24.5f, nan, -inf, 0.0f, 1e-30f, 3.0f, 4.0f};
    struct Case {
        const char* what;
        std::string prefix;
        mqtt::SampleEntry entry;
        int variable;
        std::string topic;
        Json payload;
    };
    const Case cases[] = {
        {"a good value: its shortest text, the unit the instrument named", "vx538", entry(Quality::Good, values), 1,
         "vx538/boiler/variable/1",
         {{"value", 101.3}, {"unit", "kPa"}, {"source", "command 1 data 2"}, {"register", 40003},
          {"time", "2024-05-01T12:00:00.123Z"}, {"quality", "good"}}},
        {"a unit whose bytes are no UTF-8 is replaced, never thrown on", "plant/north", entry(Quality::Good, values), 2,
         "plant/north/boiler/variable/2",
         {{"value", 24.5}, {"unit", "\xEF\xBF\xBD" "C\xEF\xBF\xBD"}, {"source", "command 1 data 6"}, {"register", 40005},
          {"time", "2024-05-01T12:00:00.123Z"}, {"quality", "good"}}},
        {"not a number: no value", "vx538", entry(Quality::Good, values), 3, "vx538/boiler/variable/3",
         {{"unit", nullptr}, {"source", "command 1 data 10"}, {"register", 40007}, {"time", "2024-05-01T12:00:00.123Z"},
          {"quality", "not a number"}}},
        {"an infinity: no value", "vx538", entry(Quality::Good, values), 4, "vx538/boiler/variable/4",
         {{"unit", nullptr}, {"source", "command 1 data 14"}, {"register", 40009}, {"time", "2024-05-01T12:00:00.123Z"},
          {"quality", "infinite"}}},
        {"a variable not taken from the instrument keeps what its register holds", "vx538", entry(Quality::Good, values),
         6, "vx538/boiler/variable/6",
         {{"value", 1e-30}, {"unit", nullptr}, {"source", "command 2 data 22"}, {"register", 40013},
          {"time", "2024-05-01T12:00:00.123Z"}, {"quality", "not polled"}}},
        {"no reply: the quality, no value", "vx538", entry(Quality::NoReply, values), 1, "vx538/boiler/variable/1",
         {{"unit", "kPa"}, {"source", "command 1 data 2"}, {"register", 40003}, {"time", "2024-05-01T12:00:00.123Z"},
          {"quality", "no reply"}}},
        {"a reply cut short", "vx538", entry(Quality::Cut), 8, "vx538/boiler/variable/8",
         {{"unit", nullptr}, {"source", "command 2 data 30"}, {"register", 40017}, {"time", "2024-05-01T12:00:00.123Z"},
          {"quality", "cut"}}},
        {"a damaged reply", "vx538", entry(Quality::Damaged), 5, "vx538/boiler/variable/5",
         {{"unit", nullptr}, {"source", "command 2 data 18"}, {"register", 40011}, {"time", "2024-05-01T12:00:00.123Z"},
          {"quality", "damaged"}}},
        {"the line lost", "vx538", entry(Quality::LineLost), 2, "vx538/boiler/variable/2",
         {{"unit", "\xEF\xBF\xBD" "C\xEF\xBF\xBD"}, {"source", "command 1 data 6"}, {"register", 40005},
          {"time", "2024-05-01T12:00:00.123Z"}, {"quality", "line lost"}}},
    };
    for (const Case& c : cases) {
        const auto messages = mqtt::SampleMessages(c.prefix, boiler(), c.entry, false);
        ASSERT_EQ(messages.size(), 8u) << c.what;
        const mqtt::Outgoing& m = messages[static_cast<std::size_t>(c.variable - 1)];
        EXPECT_EQ(m.topic, c.topic) << c.what;
        EXPECT_EQ(Json::parse(m.payload), c.payload) << c.what << ": " << m.payload;
        EXPECT_FALSE(m.retain) << c.what;
    }
    EXPECT_TRUE(mqtt::SampleMessages("vx538", boiler(), entry(Quality::Good, values), true)[0].retain);
    EXPECT_EQ(mqtt::StatusTopic("plant/north", "boiler"), "plant/north/boiler/status");
    EXPECT_EQ(mqtt::DroppedTopic("vx538", "boiler"), "vx538/boiler/status/dropped");
    EXPECT_EQ(mqtt::CheckTopic("vx538", "boiler"), "vx538/boiler/check");
    EXPECT_EQ(Json::parse(mqtt::DroppedPayload(12, kTime, kTime + 11000, kTime + 60000)),
              (Json{{"dropped", 12}, {"first", "2024-05-01T12:00:00.123Z"}, {"last", "2024-05-01T12:00:11.123Z"},
                    {"time", "2024-05-01T12:01:00.123Z"}}));
}

TEST(MqttRules, ABrokerAddressIsReadOrRefusedWithTheReason) {
    struct Case {
        std::string text;
        std::string read; // the address written out, or empty when refused
        std::string reason;
    };
    const Case cases[] = {
        {"mqtt://broker", "mqtt://broker:1883", ""},
        {"MQTTS://broker.plant.example", "mqtts://broker.plant.example:8883", ""},
        {"mqtt://10.0.0.2:1884/", "mqtt://10.0.0.2:1884", ""},
        {"mqtts://[fe80::1%eth0]:8884", "mqtts://[fe80::1%eth0]:8884", ""},
        {"mqtt://[::1]", "mqtt://[::1]:1883", ""},
        {"mqtt://user:secret@broker", "", "does not go into the address"},
        {"tcp://broker:1883", "", "unknown scheme"},
        {"broker:1883", "", "no scheme"},
        {"mqtt://", "", "no host"},
        {"mqtt://broker:0", "", "from 1 to 65535"},
        {"mqtt://broker:65536", "", "from 1 to 65535"},
        {"mqtt://broker:", "", "from 1 to 65535"},
        {"mqtt://fe80::1", "", "in brackets"},
        {"mqtt://[fe80::1", "", "closing"},
        {"mqtt://[zz]:1", "", "not an IPv6 address"},
        {"mqtt://broker/plant", "", "nothing may follow"},
        {"mqtt://bro ker", "", "not a host name"},
    };
    for (const Case& c : cases) {
        const mqtt::BrokerUrlReading reading = mqtt::ReadBrokerUrl(c.text);
        if (c.read.empty()) {
            EXPECT_FALSE(reading.url) << c.text;
            EXPECT_NE(reading.error.find(c.reason), std::string::npos) << c.text << ": " << reading.error;
            EXPECT_NE(reading.error.find("mqtt://HOST[:PORT]"), std::string::npos) << reading.error;
        } else {
            ASSERT_TRUE(reading.url) << c.text << ": " << reading.error;
            EXPECT_EQ(mqtt::BrokerUrlText(*reading.url), c.read) << c.text;
        }
    }
}

TEST(MqttRules, PrefixesAndNamesMakeTopicsThatNoWildcardOrEmptyLevelSpoils) {
    struct Case {
        std::string prefix;
        std::string problem; // empty: taken
    };
    const Case prefixes[] = {
        {"vx538", ""},       {"plant/north/hall-2", ""}, {"Werk Süd", ""}, {"", "empty"},
        {"a/+/b", "wildcard"}, {"a/#", "wildcard"},      {"$SYS", "'$'"},  {"/a", "empty level"},
        {"a/", "empty level"}, {"a//b", "empty level"},  {"a\tb", "control"}, {"\xC3", "UTF-8"},
        {std::string(201, 'a'), "200 bytes"},
    };
    for (const Case& c : prefixes) {
        const std::string problem = mqtt::TopicPrefixProblem(c.prefix);
        EXPECT_EQ(problem.empty(), c.problem.empty()) << c.prefix << ": " << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // A port's own name when none is given: always a good name, one level.
    const std::pair<std::string, std::string> slugs[] = {
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"COM3", "COM3"},
        {"rfc2217://10.0.0.5:4001", "10.0.0.5-4001"},
        {"socket://[fe80::1]:4001", "fe80-1-4001"},
        {"/tmp/my port+#", "my-port"},
        {"/dev/", "port"},
        {std::string(70, 'x') + "/" + std::string(63, 'y') + "##z", std::string(63, 'y')}, // cut at 64, no '-' left
    };
    for (const auto& [port, slug] : slugs) {
        EXPECT_EQ(mqtt::PortSlug(port), slug) << port;
        EXPECT_EQ(mqtt::ConverterNameProblem(mqtt::PortSlug(port)), "") << port;
    }
    EXPECT_EQ(mqtt::ConverterNameProblem("boiler_2.a-b"), "");
    for (const std::string& bad : std::vector<std::string>{"", "a/b", "a+b", "a b", std::string(65, 'n')}) {
        EXPECT_NE(mqtt::ConverterNameProblem(bad), "") << bad;
    }
}

TEST(MqttRules, AFullQueueDropsTheOldestAndCountsThem) {
    mqtt::SampleQueue queue(3);
    const auto push = [&](int64_t t) { queue.push({t, Quality::Good, {}}); };
    push(1);
    push(2);
    push(3);
    EXPECT_EQ(queue.takeDropped().count, 0u);
    push(4);
    push(5);
    const mqtt::SampleQueue::Dropped dropped = queue.takeDropped();
    EXPECT_EQ(dropped.count, 2u);
    EXPECT_EQ(dropped.firstMs, 1);
    EXPECT_EQ(dropped.lastMs, 2);
    EXPECT_EQ(queue.takeDropped().count, 0u) << "counted once";
    std::vector<int64_t> order;
    while (auto e = queue.pop()) {
        order.push_back(e->timeMs);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{3, 4, 5}));
    push(6);
    EXPECT_EQ(queue.droppedTotal(), 2u);
    EXPECT_EQ(mqtt::SampleQueue(0).capacity(), 1u) << "a queue always holds the latest poll";

    // The wait between attempts to reach the broker: doubling from 1 s, never above 30 s.
    const int delays[] = {1, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int failures = 0; failures < 9; ++failures) {
        EXPECT_EQ(mqtt::ReconnectDelay(failures).count(), delays[failures]) << failures;
    }
}

TEST(MqttRules, PortLinesNameTheirPortsAndConfigurationLinesAreOptions) {
    struct PortCase {
        std::string line;
        std::string name, port, error;
    };
    const PortCase lines[] = {
        {"/dev/ttyUSB0", "", "/dev/ttyUSB0", ""},
        {"  boiler   rfc2217://10.0.0.5:4001  # hall 2", "boiler", "rfc2217://10.0.0.5:4001", ""},
        {"/tmp/port with blanks", "", "/tmp/port with blanks", ""},
        {"# only a comment", "", "", ""},
        {"boiler!  ttyUSB0", "", "", "names its port \"boiler!\""},
        {std::string("tty\0x", 5), "", "", "NUL"},
    };
    for (const PortCase& c : lines) {
        const cli::PortLineReading r = cli::ReadPortLine(c.line);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.line << ": " << r.error;
        EXPECT_EQ(r.error.empty(), c.error.empty()) << c.line;
        EXPECT_EQ(r.line ? r.line->name : "", c.name) << c.line;
        EXPECT_EQ(r.line ? r.line->port : "", c.port) << c.line;
    }

    const cli::ConfigReading config = cli::ReadConfigText("# plant north\n"
                                                          "mqtt mqtt://10.0.0.2\n"
                                                          "mqtt-topic = plant/north\r\n"
                                                          "\n"
                                                          "interval=500\n"
                                                          "mqtt-retain\n"
                                                          "csv /var/lib/vx538/a b.csv\n"
                                                          "port boiler rfc2217://10.0.0.5:4001\n"
                                                          "port /dev/ttyUSB0");
    ASSERT_EQ(config.error, "");
    std::vector<std::string> options;
    for (const cli::ConfigOption& o : config.options) {
        options.push_back(o.name + (o.value ? "=" + *o.value : ""));
    }
    EXPECT_EQ(options, (std::vector<std::string>{"mqtt=mqtt://10.0.0.2", "mqtt-topic=plant/north", "interval=500",
                                                 "mqtt-retain", "csv=/var/lib/vx538/a b.csv"}));
    ASSERT_EQ(config.ports.size(), 2u);
    EXPECT_EQ(config.ports[0].name, "boiler");
    EXPECT_EQ(config.ports[1].port, "/dev/ttyUSB0");

    const std::pair<std::string, std::string> refused[] = {
        {"mqtt a\nmqtt b", "line 2: mqtt is given twice"},
        {"--mqtt a", "line 1: \"--mqtt\" is not the name of an option"},
        {"config /etc/x", "line 1: a configuration file cannot name another one"},
        {"interval 1\nport", "line 2: a port line names no port"},
        {"port bad! ttyUSB0", "line 1: the port line names its port"},
        {"a " + std::string(5000, 'x'), "line 1: longer than 4096 bytes"},
    };
    for (const auto& [text, error] : refused) {
        const cli::ConfigReading r = cli::ReadConfigText(text);
        EXPECT_TRUE(r.error.starts_with(error)) << r.error;
        EXPECT_TRUE(r.options.empty() && r.ports.empty()) << "a refused file gives nothing";
    }
}

} // namespace
