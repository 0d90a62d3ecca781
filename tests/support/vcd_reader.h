// A strict reader of Value Change Dumps, for checking the dumps the panel
// writes: it refuses anything a viewer might read differently or not at all
// (undeclared identifiers, widths that do not match, times that go backwards
// or repeat, signals without a value at #0, unbalanced scopes, anything
// between the definitions and the first time stamp, ...).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ploketa::testing {

struct VcdSignal {
    std::string scope; // the enclosing scopes joined with '.'
    std::string name;
    int width = 0;
    // Every value given, in order, with its time; the first is the one at #0.
    std::vector<std::pair<std::uint64_t, std::string>> changes;

    // The value in force at `time`: the last one given at or before it.
    [[nodiscard]] std::string at(std::uint64_t time) const {
        std::string value;
        for (const auto& [t, v] : changes) {
            if (t > time) {
                break;
            }
            value = v;
        }
        return value;
    }

    // The waveform as a viewer draws it: the last value of each time, and
    // only where it differs from the one before.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>> waveform() const {
        std::vector<std::pair<std::uint64_t, std::string>> w;
        for (const auto& [t, v] : changes) {
            if (!w.empty() && w.back().first == t) {
                w.back().second = v;
                if (w.size() > 1 && w[w.size() - 2].second == v) {
                    w.pop_back();
                }
            } else if (w.empty() || w.back().second != v) {
                w.emplace_back(t, v);
            }
        }
        return w;
    }

    // The values given after #0's $dumpvars, without their times.
    [[nodiscard]] std::vector<std::string> valuesAfterDump() const {
        std::vector<std::string> values;
        for (std::size_t i = 1; i < changes.size(); ++i) {
            values.push_back(changes[i].second);
        }
        return values;
    }
};

struct VcdFile {
    std::string timescale; // "1us" however it was spaced
    std::vector<std::string> scopes;
    std::vector<VcdSignal> variables; // in declaration order
    std::uint64_t endTime = 0;        // the last time stamp

    [[nodiscard]] const VcdSignal* find(const std::string& scope, const std::string& name) const {
        for (const VcdSignal& s : variables) {
            if (s.scope == scope && s.name == name) {
                return &s;
            }
        }
        return nullptr;
    }
    // The byte that eight single-bit wires of `scope` (bit 0 first) give
    // together, "76543210", as a viewer draws it: at #0 and at every time
    // at which any of them changed, the values in force after that time's
    // changes.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>>
    states(const std::string& scope, const std::vector<std::string>& lines) const {
        std::vector<const VcdSignal*> wires;
        std::set<std::uint64_t> times;
        for (const std::string& name : lines) {
            const VcdSignal* wire = find(scope, name);
            if (wire == nullptr || wire->width != 1) {
                throw std::runtime_error("no single-bit wire " + scope + "." + name);
            }
            wires.push_back(wire);
            for (const auto& change : wire->changes) {
                times.insert(change.first);
            }
        }
        std::vector<std::pair<std::uint64_t, std::string>> bytes;
        for (const std::uint64_t t : times) {
            std::string byte;
            for (auto w = wires.rbegin(); w != wires.rend(); ++w) {
                byte += (*w)->at(t);
            }
            bytes.emplace_back(t, byte);
        }
        return bytes;
    }
    // Wires given a value equal to the one they already had (after #0).
    [[nodiscard]] std::vector<std::string> repeatedValues() const {
        std::vector<std::string> repeated;
        for (const VcdSignal& s : variables) {
            for (std::size_t k = 1; k < s.changes.size(); ++k) {
                if (s.changes[k].second == s.changes[k - 1].second) {
                    repeated.push_back(s.scope + "." + s.name + " at " +
                                       std::to_string(s.changes[k].first));
                }
            }
        }
        return repeated;
    }
    [[nodiscard]] std::vector<std::string> namesIn(const std::string& scope) const {
        std::vector<std::string> names;
        for (const VcdSignal& s : variables) {
            if (s.scope == scope) {
                names.push_back(s.name);
            }
        }
        return names;
    }
};

class VcdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline VcdFile parseVcd(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) {
        tokens.push_back(t);
    }
    std::size_t i = 0;
    const auto next = [&](const char* what) -> const std::string& {
        if (i >= tokens.size()) {
            throw VcdError(std::string("the dump ends inside ") + what);
        }
        return tokens[i++];
    };
    const auto skipToEnd = [&](const char* what) {
        while (next(what) != "$end") {
        }
    };
    const auto expectEnd = [&](const char* what) {
        if (next(what) != "$end") {
            throw VcdError(std::string("no $end after ") + what);
        }
    };

    VcdFile vcd;
    std::map<std::string, std::size_t> ids;
    std::vector<std::string> scopeStack;
    const auto joined = [&] {
        std::string s;
        for (const std::string& part : scopeStack) {
            s += (s.empty() ? "" : ".") + part;
        }
        return s;
    };

    // Declarations.
    for (bool done = false; !done;) {
        const std::string keyword = next("the declarations");
        if (keyword == "$date" || keyword == "$version" || keyword == "$comment") {
            skipToEnd(keyword.c_str());
        } else if (keyword == "$timescale") {
            std::string scale;
            for (std::string t = next("$timescale"); t != "$end"; t = next("$timescale")) {
                scale += t;
            }
            vcd.timescale = scale;
        } else if (keyword == "$scope") {
            next("$scope");
            scopeStack.push_back(next("$scope"));
            vcd.scopes.push_back(joined());
            expectEnd("$scope");
        } else if (keyword == "$upscope") {
            if (scopeStack.empty()) {
                throw VcdError("$upscope without a scope");
            }
            scopeStack.pop_back();
            expectEnd("$upscope");
        } else if (keyword == "$var") {
            if (scopeStack.empty()) {
                throw VcdError("$var outside a scope");
            }
            const std::string type = next("$var");
            if (type != "wire" && type != "reg") {
                throw VcdError("unexpected $var type " + type);
            }
            VcdSignal signal;
            signal.width = std::stoi(next("$var"));
            const std::string id = next("$var");
            signal.name = next("$var");
            signal.scope = joined();
            std::string rest = next("$var");
            if (rest != "$end") {
                if (rest != "[" + std::to_string(signal.width - 1) + ":0]") {
                    throw VcdError("range " + rest + " does not match the width of " + id);
                }
                expectEnd("$var");
            }
            if (signal.width < 1 || !ids.emplace(id, vcd.variables.size()).second) {
                throw VcdError("bad width or identifier declared twice: " + id);
            }
            vcd.variables.push_back(signal);
        } else if (keyword == "$enddefinitions") {
            expectEnd("$enddefinitions");
            done = true;
        } else {
            throw VcdError("unexpected in the declarations: " + keyword);
        }
    }
    if (!scopeStack.empty()) {
        throw VcdError("a scope is left open");
    }

    // Value changes.
    bool haveTime = false;
    bool dumped = false;
    std::uint64_t time = 0;
    const auto setValue = [&](const std::string& id, const std::string& value) {
        const auto found = ids.find(id);
        if (found == ids.end()) {
            throw VcdError("value for undeclared identifier " + id);
        }
        VcdSignal& signal = vcd.variables[found->second];
        if (static_cast<int>(value.size()) != signal.width) {
            throw VcdError("value " + value + " does not fit the width of " + signal.name);
        }
        if (value.find_first_not_of("01xz") != std::string::npos) {
            throw VcdError("bad value " + value);
        }
        if (!haveTime) {
            throw VcdError("value before the first time stamp");
        }
        signal.changes.emplace_back(time, value);
    };
    while (i < tokens.size()) {
        const std::string& t = tokens[i++];
        if (t[0] == '#') {
            const std::uint64_t stamp = std::stoull(t.substr(1));
            if (haveTime && stamp <= time) {
                throw VcdError("time stamp " + t + " does not come after " + std::to_string(time));
            }
            if (!haveTime && stamp != 0) {
                throw VcdError("the first time stamp is not #0");
            }
            haveTime = true;
            time = stamp;
        } else if (!haveTime) {
            // Only a time stamp may follow the definitions: libsigrok 0.5.2
            // reads nothing after anything else there.
            throw VcdError("before the first time stamp: " + t);
        } else if (t == "$comment") {
            skipToEnd("$comment");
        } else if (t == "$dumpvars") {
            if (dumped || time != 0 || !haveTime) {
                throw VcdError("$dumpvars other than once at #0");
            }
            dumped = true;
            std::set<std::string> given;
            for (std::string v = next("$dumpvars"); v != "$end"; v = next("$dumpvars")) {
                std::string id;
                if (v[0] == 'b') {
                    id = next("$dumpvars");
                    setValue(id, v.substr(1));
                } else {
                    id = v.substr(1);
                    setValue(id, v.substr(0, 1));
                }
                if (!given.insert(id).second) {
                    throw VcdError("$dumpvars gives " + id + " twice");
                }
            }
            if (given.size() != vcd.variables.size()) {
                throw VcdError("$dumpvars leaves signals without a value");
            }
        } else if (t[0] == 'b') {
            setValue(next("a vector value"), t.substr(1));
        } else if (t.size() > 1 && std::string("01xz").find(t[0]) != std::string::npos) {
            setValue(t.substr(1), t.substr(0, 1));
        } else {
            throw VcdError("unexpected among the value changes: " + t);
        }
    }
    if (!vcd.variables.empty() && !dumped) {
        throw VcdError("no $dumpvars");
    }
    vcd.endTime = time;
    return vcd;
}

} // namespace ploketa::testing
