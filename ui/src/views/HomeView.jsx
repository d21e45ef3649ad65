// Home: greeting and status, the creators of the installed add-ons, new
// uploads of followed creators, followed categories and the store's shelves.
import { useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { sim_short_name, purchases_for_sim } from "../rules.js";
import { format_count, format_relative_date } from "../format.js";
import { Horizon } from "../components/Horizon.jsx";
import { CreatorAvatar } from "../components/CreatorAvatar.jsx";
import { DonationButtons } from "../components/DonationButtons.jsx";
import { Carousel } from "../components/Carousel.jsx";
import { LazyImage } from "../components/LazyImage.jsx";
import { home_status, merge_creators, creator_tile_lines, home_feed, store_shelf, rating_text } from "./home_rules.js";
import { site_page_link, site_address } from "./site_links.js";
import { open_quietly } from "./open_quietly.js";
import { TabList, TabPanel } from "../components/Tabs.jsx";
import { use_site_origin } from "./use_site_origin.js";
import { remember_last } from "../app/derive.js";

// Thousands of rows and downloads: the creators and the feed are worked out again only when
// what they are made of changes (once per sync answer), not at each showing of Home.
const creators_of = remember_last(merge_creators);
const feed_of = remember_last(home_feed);

export function CreatorTile({ summary, ctl }) {
  const { creator } = summary;
  const { yours, facts } = creator_tile_lines(summary);
  const first_link = creator.donation?.length > 0 ? { ...creator, donation: [creator.donation[0]] } : null;
  return (
    <li class="creator-tile">
      <div class="creator-tile-cover">
        <LazyImage src={creator.cover} class="creator-tile-image" />
      </div>
      <CreatorAvatar creator={creator} class="creator-tile-avatar" />
      <div class="creator-tile-body">
        <h3>
          {creator.name}
          {creator.proCreator && (
            <span class="creator-pro" title="Professional Creator on Skyloft">
              Pro Creator
            </span>
          )}
        </h3>
        <p class="creator-tile-yours">{yours}</p>
        {facts && <p class="creator-tile-facts">{facts}</p>}
        <div class="creator-tile-actions">
          {creator.profileUrl && (
            <button type="button" class="btn" onClick={() => open_quietly(ctl, creator.profileUrl)}>
              Profile
            </button>
          )}
          {first_link && <DonationButtons creator={first_link} />}
        </div>
      </div>
    </li>
  );
}

export function FeedTile({ item, ctl, origin }) {
  const link = site_page_link(item.link, origin);
  const date = item.publishedAt ? format_relative_date(item.publishedAt) : "";
  return (
    <li>
      <button
        type="button"
        class="feed-tile"
        title="Open on Skyloft"
        disabled={link === null}
        onClick={() => link && open_quietly(ctl, link)}
      >
        <span class="feed-tile-picture">
          <LazyImage src={item.thumbnail} class="feed-tile-image" />
          {item.isPayware && <span class="feed-tile-tag">Payware</span>}
        </span>
        <span class="feed-tile-title">{item.title}</span>
        <span class="feed-tile-meta">
          {item.author && (
            <span class="byline">
              <CreatorAvatar creator={item.author} class="byline-avatar" />
              <span>{item.author.name}</span>
            </span>
          )}
          {date && <span>{date}</span>}
        </span>
      </button>
    </li>
  );
}

export function ProductTile({ product, showRelease, ctl }) {
  const date = showRelease && product.releasedAt ? format_relative_date(product.releasedAt) : "";
  const rated = typeof product.rating === "number" && product.rating > 0;
  return (
    <li>
      <button
        type="button"
        class="feed-tile product-tile"
        title={product.shortDescription || "Open in the Skyloft store"}
        onClick={() => open_quietly(ctl, product.link)}
      >
        <span class="feed-tile-picture">
          <LazyImage src={product.thumbnail} class="feed-tile-image" />
          {rated && (
            <span class="feed-tile-tag product-rating" aria-label={`Rated ${rating_text(product.rating)} of 5`}>
              <span class="star" aria-hidden="true">
                ★
              </span>
              {rating_text(product.rating)}
            </span>
          )}
        </span>
        <span class="feed-tile-title">{product.name}</span>
        {product.shortDescription && <span class="product-text">{product.shortDescription}</span>}
        <span class="feed-tile-meta">
          {product.publisher && (
            <span class="byline">
              <LazyImage src={product.publisher.logo} class="byline-avatar" />
              <span>{product.publisher.name}</span>
            </span>
          )}
          {date && <span>{date}</span>}
        </span>
      </button>
    </li>
  );
}

const STORE_TABS = [
  { id: "new", label: "New releases" },
  { id: "bestsellers", label: "Bestsellers" },
];

export function StoreShelf({ fresh, bestsellers, ctl, origin }) {
  const [tab, set_tab] = useState("new");
  const shelf = store_shelf(fresh, bestsellers, tab);
  if (!shelf) return null;
  const showing_new = shelf.list === "new";
  const list = showing_new ? fresh : bestsellers;
  const store_page = site_address(origin, "/store");
  const carousel = (
    <Carousel key={shelf.list} label={showing_new ? "New in the store" : "Store bestsellers"}>
      {list.map((p) => (
        <ProductTile key={`${p.link}|${p.name}`} product={p} showRelease={showing_new} ctl={ctl} />
      ))}
    </Carousel>
  );
  return (
    <section class="home-section home-store">
      <h2 class="section-title">From the store</h2>
      <p class="page-intro">Payware from the Skyloft store. A click opens the product page in your browser.</p>
      <div class="store-bar">
        {shelf.tabs ? (
          <TabList
            group="store-list"
            label="Store list"
            tabs={STORE_TABS}
            selected={showing_new ? "new" : "bestsellers"}
            onSelect={set_tab}
          />
        ) : (
          <span class="store-only">{showing_new ? "New releases" : "Bestsellers"}</span>
        )}
        <button type="button" class="btn btn-quiet" disabled={store_page === null} onClick={() => open_quietly(ctl, store_page)}>
          Open the store
        </button>
      </div>
      {shelf.tabs ? (
        <TabPanel group="store-list" selected={showing_new ? "new" : "bestsellers"}>
          {carousel}
        </TabPanel>
      ) : (
        carousel
      )}
    </section>
  );
}

export function HomeView() {
  const ctl = use_app();
  const sim = ctl.active_sim;
  const sim_name = sim_short_name(sim);
  const loading = ctl.scan_state === "detecting" || ctl.scan_state === "scanning";
  const update_count = ctl.scan_state === "ready" ? ctl.updates.length : 0;
  const status = home_status({
    loading,
    scan_state: ctl.scan_state,
    scan_error: ctl.scan_error,
    update_count,
    installed_count: ctl.installed_rows.length,
    sim_name,
    library_unknown: !!ctl.library_unknown,
  });
  const creators = creators_of(ctl.rows, ctl.follows);
  const feed = feed_of(ctl.feed, ctl.library, sim);
  const follows = ctl.follows;
  const origin = use_site_origin();
  const site = site_address(origin);
  return (
    <div class="home">
      <section class="hero">
        <Horizon calm={loading || update_count === 0} />
        <div class="hero-text">
          <h1>Welcome back, {ctl.session?.username}</h1>
          <p>{status}</p>
        </div>
        <div class="hero-actions">
          {!loading && update_count > 0 && (
            <button type="button" class="btn btn-primary btn-large" onClick={() => ctl.set_view("updates")}>
              Show updates
            </button>
          )}
          {!loading && update_count === 0 && (
            <button type="button" class="btn btn-primary btn-large" onClick={() => ctl.set_view("library")}>
              Open Library
            </button>
          )}
          <button type="button" class="btn btn-large" disabled={site === null} onClick={() => open_quietly(ctl, site)}>
            Browse Skyloft
          </button>
        </div>
      </section>
      {creators.length > 0 && (
        <section class="home-section">
          <h2 class="section-title">Your creators</h2>
          <p class="page-intro">The people behind the add-ons on this PC.</p>
          <Carousel label="Your creators">
            {creators.map((s) => (
              <CreatorTile key={s.creator.id ?? s.creator.name} summary={s} ctl={ctl} />
            ))}
          </Carousel>
        </section>
      )}
      {feed.length > 0 && (
        <section class="home-section">
          <h2 class="section-title">New from your creators</h2>
          <p class="page-intro">Published lately and not in your downloads yet. A click opens the page on Skyloft.</p>
          <Carousel label="New from your creators">
            {feed.map((item) => (
              <FeedTile key={item.fileId} item={item} ctl={ctl} origin={origin} />
            ))}
          </Carousel>
        </section>
      )}
      {follows && (
        <section class="home-section">
          <h2 class="section-title">Browse on Skyloft</h2>
          <p class="page-intro">
            {follows.categories?.length > 0
              ? "The categories you follow."
              : "Follow categories on Skyloft and they appear here."}
          </p>
          <div class="browse-tiles">
            {(follows.categories ?? []).map((cat) => (
              <button type="button" key={cat.id ?? cat.name} class="browse-tile" onClick={() => open_quietly(ctl, cat.url)}>
                <LazyImage src={cat.image} />
                <span class="browse-tile-name">{cat.name}</span>
                {cat.newCount > 0 && <span class="browse-tile-new">{format_count(cat.newCount)} new</span>}
              </button>
            ))}
            <button type="button" class="browse-tile is-plain" disabled={site === null} onClick={() => open_quietly(ctl, site)}>
              <span class="browse-tile-name">All add-ons</span>
            </button>
          </div>
        </section>
      )}
      <StoreShelf fresh={purchases_for_sim(ctl.store_new ?? [], sim)} bestsellers={purchases_for_sim(ctl.store_bestsellers ?? [], sim)}
        ctl={ctl}
        origin={origin}
      />
    </div>
  );
}
