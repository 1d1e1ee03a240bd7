// A named mix formula read from the recipe file: its input controls, setup
// steps, distance with its modifiers, and collector rules.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

#include "mix/Spice.h"

namespace Quillwater {

class Control {
public:
    explicit Control(std::wstring param) : param(std::move(param)) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    virtual int getType() const = 0;

    std::wstring param;  // the parameter name the expressions read
};

class CheckboxControl : public Control {
public:
    static constexpr int type = 1;
    CheckboxControl(std::wstring param, bool ticked, std::wstring label)
        : Control(std::move(param)), ticked(ticked), label(std::move(label)) {}
    int getType() const override { return type; }

    bool ticked;
    std::wstring label;
};

class SliderControl : public Control {
public:
    static constexpr int type = 2;
    SliderControl(std::wstring param, std::wstring label, std::wstring minLabel, std::wstring maxLabel,
                  double minimum, double maximum, double value)
        : Control(std::move(param)), label(std::move(label)), minLabel(std::move(minLabel)),
          maxLabel(std::move(maxLabel)), minimum(minimum), maximum(maximum), value(value) {}
    int getType() const override { return type; }

    std::wstring label;
    std::wstring minLabel;
    std::wstring maxLabel;
    double minimum;
    double maximum;
    double value;
};

class QW_EXPORT Recipe : public SetupSpice, public DistanceSpice, public CollectorSpice {
public:
    explicit Recipe(std::wstring name);
    ~Recipe() override;

    // Reads the recipe element; the recipe always ends with a distance.
    bool initialize(RecipeBook& book, TinyNode* element);
    using Spice::initialize;
    // A recipe is no ingredient of another.
    bool connect(RecipeBook& book, Recipe* recipe) override;
    DistanceSpice* getDistance() override { return distance; }

    void setLegacy(int newStyle, int newVariety);
    bool aggregateMultiMixes();
    bool canAggregate() override;

    bool applySetupSpices(MixEngine& mix, Engine* engine, MixType type, std::vector<MusicData*>& seeds) override;
    bool applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                     std::vector<MusicData*>& seeds) override;
    bool applySpices(MixEngine& mix, Engine* engine, ProfileCollector& collector, MixType type,
                     MixLevel level) override;
    // The distance spice's distance passed through every modifier in order.
    SongDistance* createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 BySongs* stored) override;
    ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed) override;
    ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine,
                                            std::vector<ProfileProvider*>& seeds) override;

    // Used by the spices' connect: the recipe owns what it is given.
    void addSetupSpice(SetupSpice* spice);
    void addCollectorSpice(CollectorSpice* spice);
    void addModifier(DistanceModifier* modifier, Spice* owner);
    void setDistance(DistanceSpice* spice);

    std::wstring name;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<SetupSpice*> setupSpices;
    std::vector<CollectorSpice*> collectorSpices;
    std::vector<DistanceModifier*> modifiers;
    DistanceSpice* distance = nullptr;
    bool aggregate = false;
    bool isDefault = false;
    int style = 0;
    int variety = 0;

private:
    void own(Spice* spice);
    std::vector<std::unique_ptr<Spice>> ingredients;  // each spice once
};

}  // namespace Quillwater
