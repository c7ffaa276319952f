// The listing read from a PROPFIND multistatus. The body comes from a server we do not control:
// no DTD, no deep nesting, nothing but UTF-8, and every href kept inside the account's folder.
#include "received_shares/remote_dav.hpp"

#include "fileops/names.hpp"
#include "model/utf8.hpp"
#include "received_shares/remote_dav_detail.hpp"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

namespace files::remote {

namespace {

using detail::fail;
// hostile_shape rejects a listing whose nesting goes deeper than this.
constexpr std::size_t kMaxDepth = 64;

// The part after the last colon, so "D:href" and "href" both give "href"; namespace_of checks the
// namespace separately where it matters.
std::string_view local_name(const pugi::xml_node& n) {
    std::string_view name = n.name();
    auto colon = name.rfind(':');
    return colon == name.npos ? name : name.substr(colon + 1);
}

std::string_view prefix_of(const pugi::xml_node& n) {
    std::string_view name = n.name();
    auto colon = name.rfind(':');
    return colon == name.npos ? std::string_view{} : name.substr(0, colon);
}

// The namespace the element's prefix stands for, looked up through its ancestors.
std::string_view namespace_of(const pugi::xml_node& n) {
    // "D:multistatus" looks for xmlns:D and an unprefixed name looks for xmlns, on the element
    // itself and then on each element ancestor.
    std::string attr = prefix_of(n).empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix_of(n));
    for (auto e = n; e && e.type() == pugi::node_element; e = e.parent())
        if (auto a = e.attribute(attr.c_str())) return a.value();
    return {};
}

// The next node in document order within `root`, without recursion.
pugi::xml_node next_in(const pugi::xml_node& n, const pugi::xml_node& root) {
    // Pre-order step: the first child, or else the next sibling of the node or of its nearest
    // ancestor below root; null once root's subtree is exhausted.
    if (auto c = n.first_child()) return c;
    for (auto e = n; e && e != root; e = e.parent())
        if (auto s = e.next_sibling()) return s;
    return {};
}

pugi::xml_node first_descendant(const pugi::xml_node& root, std::string_view name) {
    for (auto n = root.first_child(); n; n = next_in(n, root))
        if (n.type() == pugi::node_element && local_name(n) == name) return n;
    return {};
}

std::string_view trimmed_text(const pugi::xml_node& n) {
    return n ? fileops::trim_white_space(n.child_value()) : std::string_view{};
}

// A DOCTYPE anywhere, or elements nested deeper than the limit.
bool hostile_shape(const pugi::xml_document& doc) {
    std::size_t depth = 0;
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_doctype) return true;
        if (n.first_child()) {
            n = n.first_child();
            if (++depth > kMaxDepth) return true;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            // Climbing back to the document means every node has been visited.
            if (n == doc) return false;
            --depth;
        }
        if (n) n = n.next_sibling();
    }
    return false;
}

}  // namespace

std::expected<std::vector<RemoteEntry>, RemoteError> parse_multistatus(std::string_view body,
                                                                       const std::string& request_url,
                                                                       const RemoteAccountConfig& c) {
    using enum ErrorKind;
    // NUL bytes are refused as well, since pugixml returns text as NUL-terminated strings.
    if (!text::is_valid_utf8(body) || body.find('\0') != body.npos)
        return std::unexpected(fail(InvalidResponse, "listing is not UTF-8"));
    auto base = detail::parse_url(c.base_url);
    auto request = detail::parse_url(request_url);
    if (!base || !request) return std::unexpected(fail(InvalidResponse, "request URL does not parse"));
    auto request_segments = detail::decoded_segments(request->path);
    if (!request_segments) return std::unexpected(fail(InvalidResponse, "request URL does not decode"));

    pugi::xml_document doc;
    // parse_doctype keeps any DOCTYPE as a node so that hostile_shape can see and reject it;
    // without the flag pugixml would drop it silently.
    auto parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) return std::unexpected(fail(InvalidResponse, std::string("listing is not XML: ") + parsed.description()));
    if (hostile_shape(doc)) return std::unexpected(fail(InvalidResponse, "listing has a DTD or nests too deep"));
    auto root = doc.document_element();
    if (!root || local_name(root) != "multistatus" || namespace_of(root) != "DAV:")
        return std::unexpected(fail(InvalidResponse, "answer is no DAV multistatus"));

    std::vector<RemoteEntry> out;
    // Responses at any depth under the root count, and the walk stops after kMaxEntries entries.
    for (auto n = root; n && out.size() < kMaxEntries; n = next_in(n, doc)) {
        if (n.type() != pugi::node_element || local_name(n) != "response") continue;
        auto href = trimmed_text(first_descendant(n, "href"));
        // A missing href rejects the whole listing, while an href outside the account only drops
        // its entry.
        if (href.empty()) return std::unexpected(fail(InvalidResponse, "response without href"));
        auto resolved = detail::parse_url(href, &request_url);
        if (!resolved) return std::unexpected(fail(InvalidResponse, "href does not resolve"));
        if (href.find_first_of("?#\\") != href.npos || !detail::is_safe(*resolved, *base) ||
            !detail::is_under(resolved->path, base->path))
            continue;
        auto segments = detail::decoded_segments(resolved->path);
        // Leaves out the requested folder itself; comparing decoded segments makes "/a/b" and
        // "/a/b/" equal.
        if (!segments || *segments == *request_segments) continue;

        RemoteEntry e;
        e.url = resolved->url;
        e.is_folder = static_cast<bool>(first_descendant(n, "collection"));
        auto display = trimmed_text(first_descendant(n, "displayname"));
        // A display name comes first, then the last decoded segment; a name that is still empty
        // fails the check below.
        if (!display.empty())
            e.name = std::string(display);
        else if (!segments->empty())
            e.name = segments->back();
        if (!detail::is_plain_text(e.name, kMaxNameChars))
            return std::unexpected(fail(InvalidResponse, "entry name is empty, too long, not UTF-8 or has control characters"));
        // A length that is not wholly digits, such as "12kB", leaves size unset rather than
        // failing.
        if (auto len = trimmed_text(first_descendant(n, "getcontentlength")); !len.empty()) {
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), v);
            if (ec == std::errc() && end == len.data() + len.size()) e.size = v;
        }
        // These values are not trimmed, and one that is empty or too long is dropped rather than
        // rejecting the listing.
        auto optional_text = [&](std::string_view name, std::size_t max) -> std::optional<std::string> {
            std::string_view t = first_descendant(n, name).child_value();
            if (t.empty() || detail::char_count(t) > max) return std::nullopt;
            return std::string(t);
        };
        e.content_type = optional_text("getcontenttype", 255);
        e.etag = optional_text("getetag", 1024);
        if (detail::char_count(e.url) > kMaxUrlChars) return std::unexpected(fail(InvalidResponse, "entry URL too long"));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace files::remote
