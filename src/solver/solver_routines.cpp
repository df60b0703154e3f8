#include "solver/solver_routines.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "solver/solv_pool.hpp"

namespace vx::solver {
namespace {

std::string_view id_text(Pool* pool, Id id) {
    if (id == 0) {
        return {};
    }
    return pool_id2str(pool, id);
}

}  // namespace

std::string pool_solvable2str2(Pool* pool, Solvable* solvable) {
    std::string text(id_text(pool, solvable->name));
    std::string_view evr = id_text(pool, solvable->evr);
    if (const auto colon = evr.find(':'); colon != std::string_view::npos) {
        evr.remove_prefix(colon + 1);
    }
    if (!evr.empty()) {
        text += '-';
        text += evr;
    }
    const std::string_view arch = id_text(pool, solvable->arch);
    if (!arch.empty()) {
        text += '.';
        text += arch;
    }
    return text;
}

std::string pool_solvable2str2(Pool* pool, Id id) {
    return pool_solvable2str2(pool, pool_id2solvable(pool, id));
}

void init_pool_considered(Pool* pool) {
    if (pool->considered != nullptr) {
        return;
    }
    pool->considered = static_cast<Map*>(solv_calloc(1, sizeof(Map)));
    map_init(pool->considered, pool->nsolvables);
    map_setall(pool->considered);
}

void disable_resverd_pkgs(Pool* pool, const char* reserved) {
    if (reserved == nullptr) {
        return;
    }
    const std::string_view list(reserved);
    if (list.empty() || list.size() > kMaxReservedLength) {
        pool_error_message(pool, fmt::format("parse reserved packages {} failed\n", list));
        return;
    }
    init_pool_considered(pool);
    Repo* installed = pool->installed;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        auto end = list.find(',', begin);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string name(list.substr(begin, end - begin));
        begin = end + 1;
        if (name.empty() || installed == nullptr) {
            continue;
        }
        const Id name_id = pool_str2id(pool, name.c_str(), 0);
        if (name_id == 0) {
            continue;
        }
        for (Id p = installed->start; p < installed->end; ++p) {
            const Solvable* s = pool_id2solvable(pool, p);
            if (s->repo == installed && s->name == name_id) {
                MAPCLR(pool->considered, p);
                break;
            }
        }
    }
}

int process_solver(Pool* pool, Solver* solver) {
    IdQueue job;
    // One job for the whole installed system. libsolv reads an update job of
    // SOLVER_SOLVABLE_ALL as "update everything" whatever its second word, and
    // makes no rule of its own for it, so the same job once per installed
    // package would only set the same solver-wide switches again. With
    // nothing installed there is nothing to update and no job.
    if (Repo* installed = pool->installed; installed != nullptr && installed->end > installed->start) {
        job.push2(kUpdateAllJob, 0);
    }
    // Target packages may come from another vendor than the installed ones.
    solver_set_flag(solver, SOLVER_FLAG_ALLOW_VENDORCHANGE, 1);
    // An installed package the target no longer has stays installed.
    solver_set_flag(solver, SOLVER_FLAG_KEEP_ORPHANS, 1);
    // The best version is the best one the update policy allows (no
    // downgrade, no change of architecture), not any higher one.
    solver_set_flag(solver, SOLVER_FLAG_BEST_OBEY_POLICY, 1);
    // Renamed and split packages are followed through their obsoletes as yum
    // and dnf follow them.
    solver_set_flag(solver, SOLVER_FLAG_YUM_OBSOLETES, 1);
    // A problem may be solved by removing installed packages; the results
    // report those removals.
    solver_set_flag(solver, SOLVER_FLAG_ALLOW_UNINSTALL, 1);
    // Weak dependencies bring in nothing: only what the system requires.
    solver_set_flag(solver, SOLVER_FLAG_IGNORE_RECOMMENDED, 1);
    return solver_solve(solver, job.get());
}

bool search_id_in_queue(const Queue* queue, Id id) {
    for (int i = 0; i < queue->count; ++i) {
        if (queue->elements[i] == id) {
            return true;
        }
    }
    return false;
}

bool is_installed(Pool* pool, Id id) {
    return pool->installed != nullptr && pool_id2solvable(pool, id)->repo == pool->installed;
}

std::vector<Id> rule_literals(Solver* solver, Id rule) {
    IdQueue literals;
    solver_ruleliterals(solver, rule, literals.get());
    std::vector<Id> result(literals.begin(), literals.end());
    // libsolv answers an empty rule with the lone literal -SYSTEMSOLVABLE.
    if (result.size() == 1 && result[0] == -SYSTEMSOLVABLE) {
        result.clear();
    }
    return result;
}

RuleIndex::RuleIndex(Pool* pool, Solver* solver) {
    Repo* installed = pool->installed;
    if (installed != nullptr && installed->end > installed->start) {
        installed_start_ = installed->start;
        update_rules_.assign(installed->end - installed->start, 0);
        feature_rules_.assign(installed->end - installed->start, 0);
    }
    // Rule classes follow one another without gaps; the first id of no class
    // is the end of the rules.
    for (Id rid = 1;; ++rid) {
        const SolverRuleinfo cls = solver_ruleclass(solver, rid);
        if (cls == SOLVER_RULE_UNKNOWN) {
            break;
        }
        if (cls == SOLVER_RULE_UPDATE || cls == SOLVER_RULE_FEATURE) {
            Id from = 0;
            solver_ruleinfo(solver, rid, &from, nullptr, nullptr);
            const auto pos = static_cast<std::size_t>(from - installed_start_);
            auto& rules = cls == SOLVER_RULE_UPDATE ? update_rules_ : feature_rules_;
            if (from >= installed_start_ && pos < rules.size()) {
                rules[pos] = rid;
            }
        } else if (cls == SOLVER_RULE_BEST) {
            const auto literals = rule_literals(solver, rid);
            if (!literals.empty()) {
                best_rules_.try_emplace(literals[0] < 0 ? -literals[0] : literals[0], rid);
            }
        }
    }
}

Id RuleIndex::update_rule(Id installed_id) const {
    const auto pos = static_cast<std::size_t>(installed_id - installed_start_);
    return installed_id >= installed_start_ && pos < update_rules_.size() ? update_rules_[pos] : 0;
}

Id RuleIndex::feature_rule(Id installed_id) const {
    const auto pos = static_cast<std::size_t>(installed_id - installed_start_);
    return installed_id >= installed_start_ && pos < feature_rules_.size() ? feature_rules_[pos] : 0;
}

Id RuleIndex::best_rule(Id id) const {
    const auto found = best_rules_.find(id);
    return found == best_rules_.end() ? 0 : found->second;
}

void collect_dest_pkg_from_best_rules(Pool* pool, Solver* solver, const RuleIndex& rules, Id id, Queue* candidates) {
    queue_empty(candidates);
    const Id rule = rules.best_rule(id);
    if (rule == 0) {
        return;
    }
    const auto literals = rule_literals(solver, rule);
    if (pool->installed != nullptr && !is_installed(pool, id)) {
        return;
    }
    for (std::size_t i = 1; i < literals.size(); ++i) {
        const Id p = literals[i] < 0 ? -literals[i] : literals[i];
        if (!is_installed(pool, p)) {
            queue_push(candidates, p);
        }
    }
}

std::vector<DisabledUpgrade> disabled_upgrades(Pool* pool, Solver* solver, const RuleIndex& rules, Transaction* trans) {
    std::vector<DisabledUpgrade> result;
    Repo* installed = pool->installed;
    if (installed == nullptr) {
        return result;
    }
    IdQueue successors;
    IdQueue candidates;
    for (Id p = installed->start; p < installed->end; ++p) {
        if (!is_installed(pool, p)) {
            continue;
        }
        transaction_all_obs_pkgs(trans, p, successors.get());
        if (!successors.empty()) {
            continue;
        }
        collect_dest_pkg_from_best_rules(pool, solver, rules, p, candidates.get());
        if (!candidates.empty()) {
            result.push_back({p, std::vector<Id>(candidates.begin(), candidates.end())});
        }
    }
    return result;
}

ProblemRemoval problem_removal(Solver* solver, Id problem, const std::function<bool(Id)>& accept) {
    ProblemRemoval result;
    const Id rule = solver_findproblemrule(solver, problem);
    Id source = 0;
    Id target = 0;
    Id dep = 0;
    const SolverRuleinfo type = solver_ruleinfo(solver, rule, &source, &target, &dep);
    result.text = solver_problemruleinfo2str(solver, type, source, target, dep);
    const auto solutions = static_cast<Id>(solver_solution_count(solver, problem));
    for (Id solution = 1; solution <= solutions && result.removal == 0; ++solution) {
        Id element = 0;
        Id p = 0;
        Id rp = 0;
        while ((element = solver_next_solutionelement(solver, problem, solution, element, &p, &rp)) != 0) {
            if (p > 0 && rp == 0 && (!accept || accept(p))) {
                result.removal = p;
                break;
            }
        }
    }
    return result;
}

}  // namespace vx::solver
