// Makes records' sites real network sites of one kind while it lives, and keeps each site's
// source so a test can reach it (for the keep-alive call). Sources are alive while their
// site is. Thread-safe: sites may be made on any thread.
#pragma once

#include <mutex>
#include <vector>

#include "app/record/site_info.h"
#include "core/factories.h"

template <class Site, class Source>
class NetworkSiteFactory {
  public:
    NetworkSiteFactory(int kind, void (*registerKinds)()) {
        registerKinds();
        SiteInfo::setSiteFactory({[this, kind](int wanted) -> i_site* {
                                      if (wanted != kind) return nullptr;
                                      typename Site::seams s;
                                      s.make_source = [this]() -> i_source* {
                                          auto* source = new Source();
                                          std::lock_guard<std::mutex> guard(lock_);
                                          sources_.push_back(source);
                                          return source;
                                      };
                                      return new Site(s);
                                  },
                                  [](i_site* site) { release_site(&site); }});
    }
    ~NetworkSiteFactory() { SiteInfo::setSiteFactory({}); }
    NetworkSiteFactory(const NetworkSiteFactory&) = delete;
    NetworkSiteFactory& operator=(const NetworkSiteFactory&) = delete;

    std::vector<Source*> sources() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sources_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<Source*> sources_;
};
