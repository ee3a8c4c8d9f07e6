#pragma once
// The ALSA back end. An endpoint is a sound card: its name is the card's name, its id the
// card's id, and its stream the card's first PCM device through the plug layer
// ("plughw:CARD=<id>,DEV=0"), converted there to the line format. Mute is the mixer's
// capture or playback switch.
#include <map>
#include <mutex>

#include "qv/audio/port.hpp"

namespace qv::audio {

struct Card {
    std::string id;
    std::string name;
    bool capture = false;
    bool playback = false;
};

class CardSource {
public:
    virtual ~CardSource() = default;
    virtual std::vector<Card> cards() = 0;
};

// The switches of one card. `on` is the ALSA sense: a switch that is on lets sound through.
class Mixer {
public:
    virtual ~Mixer() = default;
    virtual bool get_switch(const std::string& card_id, Direction d, bool& on) = 0;
    virtual bool set_switch(const std::string& card_id, Direction d, bool on) = 0;
};

// The cards that ALSA lists (snd_card_next, control interface).
std::unique_ptr<CardSource> alsa_cards();
// Simple-element switches of "hw:CARD=<id>".
std::unique_ptr<Mixer> alsa_mixer();

// A mixer in memory, for tests of pairing over this back end.
class FakeMixer : public Mixer {
public:
    bool get_switch(const std::string& card_id, Direction d, bool& on) override;
    bool set_switch(const std::string& card_id, Direction d, bool on) override;
    bool is_on(const std::string& card_id, Direction d);  // unknown switches read as on
    void fail(bool on) { fail_ = on; }

private:
    std::mutex m_;
    std::map<std::pair<std::string, Direction>, bool> on_;
    bool fail_ = false;
};

class AlsaPort : public Port {
public:
    // pcm_pattern: "{id}" stands for the card id.
    explicit AlsaPort(std::unique_ptr<CardSource> cards = alsa_cards(),
                      std::unique_ptr<Mixer> mixer = alsa_mixer(),
                      std::string pcm_pattern = "plughw:CARD={id},DEV=0");

    std::vector<Endpoint> endpoints(Direction d) override;
    bool get_mute(const std::string& name, Direction d, bool& muted) override;
    bool set_mute(const std::string& name, Direction d, bool mute) override;
    std::unique_ptr<CaptureStream> open_capture(const std::string& name, PacketFn on_packet) override;
    std::unique_ptr<PlaybackStream> open_playback(const std::string& name, DoneFn on_done) override;
    std::string last_error() override;

    std::string pcm_name(const std::string& card_id) const;

private:
    std::unique_ptr<CardSource> cards_;
    std::unique_ptr<Mixer> mixer_;
    std::string pattern_;
    std::mutex m_;
    std::string error_;
    bool find(const std::string& name, Direction d, std::string& id);
    void set_error(std::string e);
};

}  // namespace qv::audio
