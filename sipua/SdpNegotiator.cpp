#include "SdpNegotiator.h"

#include "DottedQuad.h"

#include <cctype>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

namespace {

const char *const kLineEnd = "\r\n";
// Longest payload-number or encoding-name field of an rtpmap we accept.
const std::size_t kMaxRtpmapField = 99;
const int32_t kMaxPayloadType = 127;
const int32_t kMaxStaticPayloadType = 34;
// RTCP goes to the port after the RTP port, so the last port has none after it.
const int32_t kMaxRtpPort = 65534;

// Pieces of the text between CR and LF characters; empty ones are dropped,
// so CR LF, LF-only and blank lines all read the same.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitTokens(const std::string &text) {
    std::vector<std::string> tokens;
    std::istringstream stream(text);
    std::string token;
    while (stream >> token)
        tokens.push_back(token);
    return tokens;
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isAllDigits(const std::string &text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// The signed decimal number at the start of text (leading white space
// skipped, anything after the digits ignored); none when there are no digits
// or the number does not fit 32 bits.
std::optional<int32_t> leadingInt(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !isDigit(text[i]))
        return std::nullopt;
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool equalsIgnoringCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool sameCodec(const CodecEntry &a, const CodecEntry &b) {
    return a.clockRate == b.clockRate && equalsIgnoringCase(a.name, b.name);
}

// Registered meaning of the static RTP payload types, which peers may list
// on the m= line without an rtpmap attribute.
std::optional<CodecEntry> staticCodec(int32_t payloadType) {
    struct Known { int32_t payloadType; const char *name; int32_t clockRate; };
    static const Known known[] = {
        {0, "PCMU", 8000},   {3, "GSM", 8000},     {4, "G723", 8000},
        {5, "DVI4", 8000},   {6, "DVI4", 16000},   {7, "LPC", 8000},
        {8, "PCMA", 8000},   {9, "G722", 8000},    {10, "L16", 44100},
        {11, "L16", 44100},  {12, "QCELP", 8000},  {13, "CN", 8000},
        {14, "MPA", 90000},  {15, "G728", 8000},   {16, "DVI4", 11025},
        {17, "DVI4", 22050}, {18, "G729", 8000},   {25, "CelB", 90000},
        {26, "JPEG", 90000}, {28, "nv", 90000},    {31, "H261", 90000},
        {32, "MPV", 90000},  {33, "MP2T", 90000},  {34, "H263", 90000},
    };
    for (const Known &k : known)
        if (k.payloadType == payloadType)
            return CodecEntry{k.payloadType, k.name, k.clockRate};
    return std::nullopt;
}

std::optional<MediaDirection> directionAttribute(const std::string &value) {
    if (value == "sendrecv")
        return MediaDirection::SendRecv;
    if (value == "sendonly")
        return MediaDirection::SendOnly;
    if (value == "recvonly")
        return MediaDirection::RecvOnly;
    if (value == "inactive")
        return MediaDirection::Inactive;
    return std::nullopt;
}

const char *directionAttribute(MediaDirection direction) {
    switch (direction) {
    case MediaDirection::SendOnly:
        return "sendonly";
    case MediaDirection::RecvOnly:
        return "recvonly";
    case MediaDirection::Inactive:
        return "inactive";
    case MediaDirection::SendRecv:
        break;
    }
    return "sendrecv";
}

// The port field of an m= line: decimal digits only (no sign, no trailing
// text), 1 to 65534; 0 (a refused stream) and anything else give none.
int32_t usablePort(const std::string &field) {
    if (!isAllDigits(field) || field.size() > 5)
        return 0;
    const int32_t port = std::stoi(field);
    return port <= kMaxRtpPort ? port : 0;
}

const char *const kHoldAddress = "0.0.0.0";

// Dotted IPv4 unicast text, or the 0.0.0.0 of a held stream.
bool usableConnectionAddress(const std::string &text) {
    const std::optional<uint32_t> address = parseDottedQuad(text);
    return address && (*address == 0 || isUnicastAddress(*address));
}

std::ostream &nowhere() {
    thread_local std::ostream sink(nullptr);
    return sink;
}

bool hasPayloadType(const std::vector<CodecEntry> &codecs, int32_t payloadType) {
    for (const CodecEntry &codec : codecs)
        if (codec.payloadType == payloadType)
            return true;
    return false;
}

} // namespace

void SdpNegotiator::setUserName(const std::string &userName) {
    localDescription.userName = userName;
}

void SdpNegotiator::setSessionId(const std::string &sessionId) {
    localDescription.sessionId = sessionId;
}

void SdpNegotiator::setSessionVersion(const std::string &sessionVersion) {
    localDescription.sessionVersion = sessionVersion;
}

void SdpNegotiator::setOriginAddress(const std::string &originAddress) {
    localDescription.originAddress = originAddress;
}

void SdpNegotiator::setSessionName(const std::string &sessionName) {
    localDescription.sessionName = sessionName;
}

void SdpNegotiator::setConnectionAddress(const std::string &connectionAddress) {
    localDescription.connectionAddress = connectionAddress;
}

void SdpNegotiator::setCodecs(const std::vector<CodecEntry> &codecs) {
    localDescription.codecs = codecs;
}

std::string SdpNegotiator::buildSdp(MediaDirection direction) const {
    return sessionLines() + audioLines(direction);
}

std::string SdpNegotiator::buildAnswer() const {
    if (!chosenSection)
        return buildSdp(answerDirection());
    std::string text = sessionLines();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i == *chosenSection) {
            text += audioLines(answerDirection());
            continue;
        }
        const MediaSection &refused = sections[i];
        text += "m=" + refused.media + " 0 " + refused.protocol;
        for (const std::string &format : refused.formats)
            text += " " + format;
        text += kLineEnd;
    }
    return text;
}

std::string SdpNegotiator::sessionLines() const {
    const SessionDescription &local = localDescription;
    std::string text;
    text += "v=" + std::to_string(local.version) + kLineEnd;
    text += "o=" + local.userName + " " + local.sessionId + " " + local.sessionVersion +
            " IN IP4 " + local.originAddress + kLineEnd;
    text += "s=" + local.sessionName + kLineEnd;
    text += "c=IN IP4 " + local.connectionAddress + kLineEnd;
    text += "t=" + std::to_string(local.startTime) + " " + std::to_string(local.stopTime) +
            kLineEnd;
    return text;
}

std::string SdpNegotiator::audioLines(MediaDirection direction) const {
    const SessionDescription &local = localDescription;
    std::string text;
    text += "m=audio " + std::to_string(local.port) + " RTP/AVP";
    for (const CodecEntry &codec : local.codecs)
        text += " " + std::to_string(codec.payloadType);
    text += kLineEnd;
    for (const CodecEntry &codec : local.codecs)
        text += "a=rtpmap:" + std::to_string(codec.payloadType) + " " + codec.name + "/" +
                std::to_string(codec.clockRate) + kLineEnd;
    text += std::string("a=") + directionAttribute(direction);
    text += kLineEnd;
    return text;
}

std::ostream &SdpNegotiator::log() const {
    return quiet ? nowhere() : std::cout;
}

bool SdpNegotiator::accepts(const std::string &body) const {
    SdpNegotiator probe(*this);
    probe.quiet = true;
    return probe.parseRemoteSdp(body);
}

MediaDirection SdpNegotiator::answerDirection() const {
    if (remoteDescription.connectionAddress == kHoldAddress)
        return MediaDirection::Inactive;
    switch (remoteDescription.direction) {
    case MediaDirection::SendOnly:
        return MediaDirection::RecvOnly;
    case MediaDirection::RecvOnly:
        return MediaDirection::SendOnly;
    case MediaDirection::Inactive:
        return MediaDirection::Inactive;
    case MediaDirection::SendRecv:
        break;
    }
    return MediaDirection::SendRecv;
}

bool SdpNegotiator::sendsToPeer() const {
    const MediaDirection ours = answerDirection();
    return ours == MediaDirection::SendRecv || ours == MediaDirection::SendOnly;
}

bool SdpNegotiator::parseRemoteSdp(const std::string &body) {
    remoteDescription = SessionDescription();
    selectedPayloadType = -1;
    selectedLocalPayloadType = -1;
    selectedClockRate = -1;
    sessionConnection.reset();
    sessionDirection.reset();
    sections.clear();
    chosenSection.reset();

    const std::vector<std::string> lines = splitLines(body);
    const bool isSdp = !lines.empty() && lines.front().compare(0, 2, "v=") == 0;
    if (!isSdp) {
        // Not an SDP body: no line of it is read.
        log() << "ERROR: SDP body does not begin with a v= line";
    } else {
        for (const std::string &line : lines) {
            log() << "Lijntje: " << line << '\n';
            parseLine(line);
        }
        for (MediaSection &section : sections)
            addUnmappedStaticCodecs(section);
    }
    negotiate(isSdp);
    log().flush();
    return selectedPayloadType != -1;
}

void SdpNegotiator::parseLine(const std::string &line) {
    if (line.empty())
        return;
    // The second character (normally '=') is not examined.
    const std::string value = line.size() > 2 ? line.substr(2) : std::string();
    const std::vector<std::string> tokens = splitTokens(value);
    // A missing token leaves its field unchanged.
    auto assignToken = [&tokens](std::string &field, std::size_t index) {
        if (index < tokens.size())
            field = tokens[index];
    };
    auto assignNumber = [&tokens](int32_t &field, std::size_t index) {
        if (index < tokens.size())
            if (std::optional<int32_t> number = leadingInt(tokens[index]))
                field = *number;
    };

    SessionDescription &remote = remoteDescription;
    MediaSection *section = sections.empty() ? nullptr : &sections.back();
    switch (line[0]) {
    case 'v':
        remote.version = leadingInt(value).value_or(0);
        break;
    case 'o':
        assignToken(remote.userName, 0);
        assignToken(remote.sessionId, 1);
        assignToken(remote.sessionVersion, 2);
        assignToken(remote.originAddress, 5);
        break;
    case 's':
        remote.sessionName = value;
        break;
    case 'c': {
        // Anything but "IN IP4 <address>" keeps its whole text, which no
        // address check passes.
        const bool ip4 = tokens.size() == 3 && tokens[0] == "IN" && tokens[1] == "IP4";
        (section ? section->connection : sessionConnection) = ip4 ? tokens[2] : value;
        break;
    }
    case 't':
        assignNumber(remote.startTime, 0);
        assignNumber(remote.stopTime, 1);
        break;
    case 'm':
        parseMediaLine(tokens);
        break;
    case 'a':
        if (value.compare(0, 6, "rtpmap") == 0) {
            log() << "codec: " << value << '\n';
            // An rtpmap before the first m= line belongs to no stream.
            if (section)
                parseRtpmap(value, *section);
        } else if (std::optional<MediaDirection> direction = directionAttribute(value)) {
            (section ? section->direction : sessionDirection) = direction;
        }
        break;
    default:
        break;
    }
}

void SdpNegotiator::parseMediaLine(const std::vector<std::string> &tokens) {
    MediaSection section;
    if (!tokens.empty())
        section.media = tokens[0];
    if (tokens.size() > 1)
        section.port = usablePort(tokens[1]);
    if (tokens.size() > 2)
        section.protocol = tokens[2];
    for (std::size_t i = 3; i < tokens.size(); ++i)
        section.formats.push_back(tokens[i]);
    // Static types need no rtpmap line, so the payload list is their only trace.
    for (std::size_t i = 3; i < tokens.size(); ++i) {
        if (!isAllDigits(tokens[i]))
            continue;
        std::optional<int32_t> payloadType = leadingInt(tokens[i]);
        if (payloadType && *payloadType <= kMaxStaticPayloadType)
            section.staticPayloadTypes.push_back(*payloadType);
    }
    sections.push_back(std::move(section));
}

// "rtpmap:<payload> <name>/<clock rate>[/<channels>]"; a line that does not
// have this shape, or whose payload or name field is too long, is skipped.
void SdpNegotiator::parseRtpmap(const std::string &value, MediaSection &section) {
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos)
        return;
    const std::size_t blank = value.find(' ', colon + 1);
    if (blank == std::string::npos)
        return;
    const std::size_t slash = value.find('/', blank + 1);
    if (slash == std::string::npos)
        return;

    const std::string payloadField = value.substr(colon + 1, blank - colon - 1);
    const std::string name = value.substr(blank + 1, slash - blank - 1);
    if (payloadField.size() > kMaxRtpmapField || name.size() > kMaxRtpmapField)
        return;
    if (!isAllDigits(payloadField) || name.empty())
        return;
    const std::optional<int32_t> payloadType = leadingInt(payloadField);
    if (!payloadType || *payloadType > kMaxPayloadType)
        return;
    // Digits only: a channel count after a further '/' is not part of it.
    const std::string rateField = value.substr(slash + 1);
    if (rateField.empty() || !isDigit(rateField[0]))
        return;
    const std::optional<int32_t> clockRate = leadingInt(rateField);
    if (!clockRate)
        return;

    section.codecs.push_back(CodecEntry{*payloadType, name, *clockRate});
}

// Static payload types listed without an rtpmap line keep their registered
// meaning; they follow the codecs learnt from rtpmap lines.
void SdpNegotiator::addUnmappedStaticCodecs(MediaSection &section) const {
    for (int32_t payloadType : section.staticPayloadTypes) {
        if (hasPayloadType(section.codecs, payloadType))
            continue;
        if (std::optional<CodecEntry> codec = staticCodec(payloadType))
            section.codecs.push_back(*codec);
    }
}

void SdpNegotiator::printRemoteDescription() const {
    const SessionDescription &remote = remoteDescription;
    log() << "Inkomend offer: \n"
          << "Version= " << remote.version << '\n'
          << "Username = " << remote.userName << '\n'
          << "SessionId = " << remote.sessionId << '\n'
          << "SessionVersion = " << remote.sessionVersion << '\n'
          << "Base IP = " << remote.originAddress << '\n'
          << "Session name = " << remote.sessionName << '\n';
    for (std::size_t i = 0; i < remote.codecs.size(); ++i) {
        const CodecEntry &codec = remote.codecs[i];
        log() << "Codec " << i << ": \n"
              << "Payload: " << codec.payloadType << '\n'
              << "Name: " << codec.name << '\n'
              << "Channel: " << codec.clockRate << '\n';
    }
}

// The remote description shows the stream the call would use: the first
// audio stream with a usable port and a codec in common, else the first
// audio stream for the log. Its address must be one media can go to.
void SdpNegotiator::negotiate(bool isSdp) {
    const MediaSection *chosen = nullptr;
    const MediaSection *firstAudio = nullptr;
    bool anyUsablePort = false;
    for (const MediaSection &section : sections) {
        if (section.media != "audio")
            continue;
        if (!firstAudio)
            firstAudio = &section;
        if (section.port == 0)
            continue;
        anyUsablePort = true;
        if (selectCodec(section.codecs)) {
            chosen = &section;
            break;
        }
    }
    if (chosen || firstAudio)
        takeSection(chosen ? *chosen : *firstAudio);
    printRemoteDescription();
    if (!chosen) {
        if (isSdp && !anyUsablePort)
            std::cerr << "No usable audio stream in the remote SDP" << std::endl;
        return;
    }
    if (!usableConnectionAddress(remoteDescription.connectionAddress)) {
        std::cerr << "No media towards \"" << remoteDescription.connectionAddress
                  << "\": not a dotted IPv4 unicast address" << std::endl;
        selectedPayloadType = selectedLocalPayloadType = selectedClockRate = -1;
        return;
    }
    chosenSection = static_cast<std::size_t>(chosen - sections.data());
    log() << "CODEC GEVONDEN: " << selectedPayloadType << '\n';
}

void SdpNegotiator::takeSection(const MediaSection &section) {
    SessionDescription &remote = remoteDescription;
    remote.port = section.port;
    remote.connectionAddress = section.connection.value_or(sessionConnection.value_or(""));
    remote.direction = section.direction.value_or(sessionDirection.value_or(MediaDirection::SendRecv));
    remote.codecs = section.codecs;
}

// The remote order decides: the first remote codec that some local codec
// carries (same encoding name ignoring case, same clock rate) is selected,
// under the remote side's payload number.
bool SdpNegotiator::selectCodec(const std::vector<CodecEntry> &remoteCodecs) {
    for (const CodecEntry &remote : remoteCodecs) {
        for (const CodecEntry &local : localDescription.codecs) {
            if (sameCodec(remote, local)) {
                selectedPayloadType = remote.payloadType;
                selectedLocalPayloadType = local.payloadType;
                selectedClockRate = remote.clockRate;
                return true;
            }
        }
    }
    return false;
}
