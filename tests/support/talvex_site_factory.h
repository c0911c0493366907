// Makes records' sites real talvex network sites while it lives, and keeps each site's
// source so a test can reach it (for the keep-alive call). Sources are alive while their
// site is. Thread-safe: sites may be made on any thread.
#pragma once

#include <mutex>
#include <vector>

#include "app/record/site_info.h"
#include "core/factories.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"
#include "talvex/talvex_network_source.h"

class TalvexSiteFactory {
  public:
    TalvexSiteFactory() {
        register_talvex_kinds();
        SiteInfo::setSiteFactory({[this](int kind) -> i_site* {
                                      if (kind != SITE_TALVEX_NETWORK) return nullptr;
                                      c_talvex_network_site::seams s;
                                      s.make_source = [this]() -> i_source* {
                                          auto* source = new c_talvex_network_source();
                                          std::lock_guard<std::mutex> guard(lock_);
                                          sources_.push_back(source);
                                          return source;
                                      };
                                      return new c_talvex_network_site(s);
                                  },
                                  [](i_site* site) { release_site(&site); }});
    }
    ~TalvexSiteFactory() { SiteInfo::setSiteFactory({}); }
    TalvexSiteFactory(const TalvexSiteFactory&) = delete;
    TalvexSiteFactory& operator=(const TalvexSiteFactory&) = delete;

    std::vector<c_talvex_network_source*> sources() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sources_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<c_talvex_network_source*> sources_;
};
